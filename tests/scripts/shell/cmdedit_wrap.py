#!/usr/bin/env python3
# label: pty
"""Lines longer than the terminal is wide: after each edit the rendered screen holds the
prompt and the line wrapped at the width, and the terminal's cursor sits on the cell of
the editor's cursor; then the line returned. Also a change of the window size."""

import re
import tempfile

from ptydrive import BACKSPACE, CTRL_A, CTRL_E, CTRL_U, CTRL_W, DELETE, ENTER, LEFT, RIGHT
import _cmdedit as ce

CTRL_K = "\x0b"

W = 20
P = ce.PROMPT
ALPHA = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"

# name, keys, the line afterwards, the cursor's index in it
CASES = [
    ("typing past two rows", ALPHA[:50], ALPHA[:50], 50),
    ("a row filled exactly puts the cursor on the next row", ALPHA[:17], ALPHA[:17], 17),
    ("^A goes back over the rows", ALPHA[:50] + CTRL_A, ALPHA[:50], 0),
    ("insert at the start of a wrapped line", ALPHA[:50] + CTRL_A + "XY", "XY" + ALPHA[:50], 2),
    ("left across a row boundary", ALPHA[:40] + LEFT * 24, ALPHA[:40], 16),
    # from column 0 of a row back exactly one width: column 0 of the row above
    ("back a whole row from column 0", ALPHA[:37] + LEFT * 20, ALPHA[:37], 17),
    ("back more than a row", ALPHA[:37] + LEFT * 22, ALPHA[:37], 15),
    # moves of many cells at once: a redraw, and the way back after an insertion
    ("^L with the cursor a whole row before the end", ALPHA[:37] + LEFT * 20 + "\x0c", ALPHA[:37], 17),
    ("insert a whole row before the end", ALPHA[:37] + LEFT * 21 + "#", ALPHA[:16] + "#" + ALPHA[16:37], 17),
    ("back a whole row, then insert", ALPHA[:37] + LEFT * 20 + "#", ALPHA[:17] + "#" + ALPHA[17:37], 18),
    ("right across a row boundary", ALPHA[:40] + CTRL_A + RIGHT * 18, ALPHA[:40], 18),
    ("delete in the middle pulls the rows back", ALPHA[:45] + LEFT * 30 + DELETE * 3,
     ALPHA[:15] + ALPHA[18:45], 15),
    ("backspace across the boundary", ALPHA[:45] + LEFT * 28 + BACKSPACE * 2,
     ALPHA[:15] + ALPHA[17:45], 15),
    ("^K on the first row erases the rows below", ALPHA[:50] + CTRL_A + RIGHT * 5 + CTRL_K,
     ALPHA[:5], 5),
    ("^U on the third row", ALPHA[:50] + LEFT * 10 + CTRL_U, ALPHA[40:50], 0),
    ("^W over a row boundary", ALPHA[:15] + " " + ALPHA[16:30] + CTRL_W, ALPHA[:15] + " ", 16),
    ("insert in the middle grows a row", ALPHA[:37] + LEFT * 30 + "++++", ALPHA[:7] + "++++" + ALPHA[7:37], 11),
]


def wrapped(text):
    return [text[i:i + W] for i in range(0, len(text), W)] or [""]


def check_screen(c, name, t, line, cursor):
    want = wrapped(P + line)
    at = divmod(len(P) + cursor, W)
    rows = ce.screen_until(t, lambda rows: rows[:len(want)] == [r.rstrip() for r in want]
                           and not any(rows[len(want):]) and t.cursor() == at)
    got = rows[:len(want)]
    c.equal(name + " (screen)", got, [r.rstrip() for r in want])
    c.check(name + " (below empty)", not any(rows[len(want):]), rows)
    c.equal(name + " (cursor)", t.cursor(), at)


def main():
    c = ce.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        for name, keys, line, cursor in CASES:
            with ce.start(tmp, cols=W) as t:
                t.send(keys)
                check_screen(c, name, t, line, cursor)
                t.send(ENTER)
                c.equal(name, ce.result(t), ("got", line + "\n"))

        # A narrower window: the next key redraws the line at the new width.
        with ce.start(tmp, cols=80) as t:
            t.send(ALPHA[:30] + LEFT * 4)
            # (the cursor passes that column while the text is typed: wait for the
            # whole text too, or the last echo and moves come after the resize)
            ce.screen_until(t, lambda rows: rows and rows[0].startswith(P + ALPHA[:30]) and
                            t.cursor() == (0, len(P) + 26))
            t.resize(24, W)
            # The window-change handler only records the width: nothing is drawn
            # until the key loop's read returns.
            before = len(t.raw)
            t.drain(quiet=0.3, limit=1.0)
            c.equal("resize: no output from the signal handler", bytes(t.raw[before:]), b"")
            t.send("+")
            text = P + ALPHA[:26] + "+" + ALPHA[26:30]
            # the old row may remain above (the editor cannot know how the terminal
            # rewrapped it); the redraw ends with the line at the new width
            want = wrapped(text)
            rows = ce.screen_until(t, lambda rows: ce.has_rows(rows, want)
                                   and t.cursor()[1] == (len(P) + 27) % W)
            c.check("resize to 20 columns redraws wrapped", ce.has_rows(rows, want), rows)
            c.equal("resize: cursor after the insertion", t.cursor()[1], (len(P) + 27) % W)
            t.send(CTRL_E + ENTER)
            c.equal("resize: the line", ce.result(t), ("got", ALPHA[:26] + "+" + ALPHA[26:30] + "\n"))
            # the next call reads the width afresh
            t.send(ALPHA[:25])
            rows = ce.screen_until(t, lambda rows: wrapped(P + ALPHA[:25])[1] in rows)
            c.check("next line wraps at the new width", wrapped(P + ALPHA[:25])[1] in rows, rows)
            t.send(ENTER)
            ce.result(t)
            t.resize(24, 80)
            t.send(ALPHA[:25] + ENTER)
            ce.result(t)
            t.send(":winch" + ENTER)
            ce.result(t)
            c.check("the caller's window-change handler is back between calls, and the "
                    "editor's own took the signals", re.search(r"winch handler kept, ran 0",
                                                               t.transcript), t.transcript[-200:])
            t.send(ALPHA[:25] + ENTER)
            c.equal("wider again", ce.result(t), ("got", ALPHA[:25] + "\n"))
            rows = t.screen_lines()
            c.check("wider again: one row", (P + ALPHA[:25]) in rows, rows)
    c.finish()


main()
