#!/usr/bin/env python3
# label: pty
"""The line editor's keys on a real terminal: each row types keys and Enter and checks
the line the editor returned, and that the screen shows that same line after the prompt
(so the echo and the cursor moves agree with the buffer)."""

import tempfile

from ptydrive import (BACKSPACE, CTRL_A, CTRL_D, CTRL_E, CTRL_L, CTRL_U, CTRL_W, DELETE,
                      END, ENTER, ESC, HOME, LEFT, RIGHT)
import _cmdedit as ce

CTRL_B, CTRL_F, CTRL_H, CTRL_K = "\x02", "\x06", "\x08", "\x0b"

CASES = [
    # name, keys, line returned
    ("plain text", "echo hi", "echo hi"),
    ("^A then insert at the start", "abc" + CTRL_A + "x", "xabc"),
    ("^E after ^A", "abc" + CTRL_A + CTRL_E + "d", "abcd"),
    ("^B and ^F", "abcd" + CTRL_B * 3 + CTRL_F + "X", "abXcd"),
    ("left and right arrows", "abcd" + LEFT * 2 + "-" + RIGHT + "+", "ab-c+d"),
    ("ESC O arrows", "abc" + ESC + "OD" + ESC + "OD" + "_", "a_bc"),
    ("home and end (ESC [ H, ESC [ F)", "mid" + HOME + "<" + END + ">", "<mid>"),
    ("home and end (ESC [ 1 ~, ESC [ 4 ~)", "mid" + ESC + "[1~" + "<" + ESC + "[4~" + ">", "<mid>"),
    ("backspace (DEL) at the end", "abcd" + BACKSPACE * 2, "ab"),
    ("^H in the middle", "abcd" + LEFT + CTRL_H, "abd"),
    ("backspace at the start does nothing", "ab" + CTRL_A + BACKSPACE, "ab"),
    ("delete key in the middle", "abcd" + LEFT * 3 + DELETE, "acd"),
    ("delete key at the end does nothing", "abcd" + DELETE, "abcd"),
    ("^D in the middle deletes under the cursor", "abcd" + CTRL_A + CTRL_D, "bcd"),
    ("^D at the end of a line does nothing", "abcd" + CTRL_D, "abcd"),
    ("^K cuts at the cursor", "hello world" + LEFT * 5 + CTRL_K, "hello "),
    ("^U deletes before the cursor", "hello world" + LEFT * 5 + CTRL_U, "world"),
    ("^U at the start does nothing", "abc" + CTRL_A + CTRL_U, "abc"),
    ("^W deletes a word and the blanks after it", "ls -l  foo  " + CTRL_W, "ls -l  "),
    ("^W in the middle", "one two three" + LEFT * 5 + CTRL_W, "one three"),
    ("^W at the start does nothing", "one" + CTRL_A + CTRL_W, "one"),
    ("^L keeps the line and the cursor", "abc" + LEFT + CTRL_L + "X", "abXc"),
    ("insertion in the middle", "helo" + LEFT + "l", "hello"),
    ("ESC [ 5 ~ rings the bell and inserts nothing", "ab" + ESC + "[5~" + "c", "abc"),
    ("unknown ESC [ 1 ; 5 C leaves nothing behind", "ab" + ESC + "[1;5C" + "c", "abc"),
    ("ESC [ 2 ~ (insert) is ignored", "ab" + ESC + "[2~" + "c", "abc"),
    ("alt-letter is ignored", "ab" + ESC + "x" + "c", "abc"),
    ("control bytes are not inserted", "a\x0f\x1a\x1cb", "ab"),
    ("bytes 128..255 but 155 are inserted", "a\xe9\x9bb", "a\xe9b"),
    ("an empty line", "", ""),
    ("Enter as a line feed", "lf\n", "lf"),
]


def main():
    c = ce.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        t = ce.start(tmp)
        for name, keys, want in CASES:
            t.send(keys.encode("latin-1") + (b"" if keys.endswith("\n") else ENTER.encode()))
            got = ce.result(t)
            c.equal(name, got, ("got", want + "\n"))
            if want.isascii() and want.isprintable():
                rows = t.screen_lines()
                at = max(i for i, row in enumerate(rows) if row.startswith("got "))
                c.equal(name + " (screen)", rows[at - 1], (ce.PROMPT + want).rstrip())
        # the screen shows each line as returned, after its prompt
        t.send("abc" + LEFT * 2 + "XY" + ENTER)
        ce.result(t)
        c.check("screen after editing", "P> aXYbc" in t.screen().split("\n"), t.screen())
        before = t.transcript.count("\x07")
        t.send("ab" + ESC + "[5~" + ENTER)
        ce.result(t)
        c.check("unknown sequence rings the bell", t.transcript.count("\x07") > before)
        # the line holds 4094 characters; more are dropped, with one bell
        b = ce.bells(t)
        t.send("a" * 4090 + "bcdefghij" + CTRL_A + "<" + ENTER)
        c.equal("characters past 4094 are dropped", ce.result(t), ("got", "a" * 4090 + "bcde\n"))
        c.equal("the full line rings the bell once", ce.bells(t), b + 1)
        t.send(CTRL_D)
        c.equal("^D on an empty line ends input with errno 0", ce.result(t), ("end", 0))
        c.equal("exit status", t.status(), ("exit", 0))
        t.close()
    c.finish()


main()
