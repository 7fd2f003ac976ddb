#!/usr/bin/env python3
# label: pty
"""Tab completion on a real terminal: commands from PATH and from the builtins, file and
directory names, one match, several (the bell and their common prefix), the listing on a
second Tab in columns, quoting of special characters, the line limit."""

import os
import tempfile

from ptydrive import CTRL_A, ENTER, LEFT, TAB
import _cmdedit as ce


def make_fixture(tmp):
    bin_dir = os.path.join(tmp, "bin")
    work = os.path.join(tmp, "work")
    os.makedirs(os.path.join(work, "beta"))
    os.makedirs(os.path.join(work, "cols"))
    os.makedirs(bin_dir)
    for name, mode in [("zxecho", 0o755), ("zxedit", 0o755), ("zxother", 0o644),
                       ("onlyone_cmd", 0o755), ("zxlong_alpha", 0o755), ("zxlong_beta", 0o700)]:
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(path, mode)
    os.makedirs(os.path.join(bin_dir, "zxdir"))
    for name in ["alpha.c", "alpha.h", "file one.txt", "bfile", "beta/inner.txt", ".hidden",
                 "odd$name", "script.sh"] + [f"cols/c{i:02}" for i in range(1, 13)]:
        with open(os.path.join(work, name), "w") as f:
            f.write("x\n")
    os.chmod(os.path.join(work, "script.sh"), 0o755)
    return bin_dir, work


def listing(candidates, width):
    """The rows of a listing as the editor prints them, trailing blanks dropped."""
    col = max(len(c) for c in candidates) + 2
    cols = width // col
    if cols < 2:
        cols = 1
    rows = (len(candidates) + cols - 1) // cols
    out = []
    for r in range(rows):
        line = ""
        for c in range(cols):
            i = c * rows + r
            if i >= len(candidates):
                break
            last = c + 1 == cols or i + rows >= len(candidates)
            line += candidates[i] if last else candidates[i].ljust(col)
        out.append(line.rstrip())
    return out


# name, keys, line returned
CASES = [
    ("one command", "onlyo" + TAB, "onlyone_cmd "),
    ("several commands: their common prefix", "zxl" + TAB, "zxlong_"),
    ("a command that is not executable: no blank", "zxo" + TAB, "zxother"),
    ("a directory on PATH gets a slash", "zxd" + TAB, "zxdir/"),
    ("a builtin", "zxbu" + TAB, "zxbuiltin "),
    ("a builtin and a PATH entry together", "zxe" + TAB + "c" + TAB, "zxecho "),
    ("one file", "cat bf" + TAB, "cat bfile "),
    ("several files: the common prefix", "cat alp" + TAB + "h", "cat alpha.h"),
    ("a blank in a name gets a backslash", "cat fi" + TAB, "cat file\\ one.txt "),
    ("a dollar sign gets a backslash", "cat od" + TAB, "cat odd\\$name "),
    ("an open double quote", 'cat "fi' + TAB, "cat file\\ one.txt "),
    ("a backslashed blank typed", "cat file\\ o" + TAB, "cat file\\ one.txt "),
    ("cd offers directories only", "cd b" + TAB, "cd beta/"),
    ("other commands offer both", "ls b" + TAB + "e" + TAB, "ls beta/"),
    ("a directory part", "cat beta/in" + TAB, "cat beta/inner.txt "),
    ("dot files only for a dot", "cat .hi" + TAB, "cat .hidden "),
    ("a command with a path", "./scr" + TAB, "./script.sh "),
    ("after a semicolon", "echo x; onlyo" + TAB, "echo x; onlyone_cmd "),
    ("after a pipe", "cat bfile|onlyo" + TAB, "cat bfile|onlyone_cmd "),
    ("after &&", "true&&onlyo" + TAB, "true&&onlyone_cmd "),
    ("a redirection target is a file", "echo x >bf" + TAB, "echo x >bfile "),
    ("2>&1 does not start a command", "onlyone_cmd 2>&1 bf" + TAB, "onlyone_cmd 2>&1 bfile "),
    ("inside $(", "echo $(onlyo" + TAB, "echo $(onlyone_cmd "),
    ("inside an open backquote", "echo `onlyo" + TAB, "echo `onlyone_cmd "),
    ("after a closed backquote", "echo `x` bf" + TAB, "echo `x` bfile "),
    ("no match leaves the line", "cat nomatch" + TAB, "cat nomatch"),
    ("in the middle of the line", "onlyo bfile" + LEFT * 6 + TAB + "X", "onlyone_cmd X bfile"),
    ("at the start of an empty line nothing changes", TAB, ""),
]


def main():
    c = ce.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        bin_dir, work = make_fixture(tmp)
        env = {"PATH": bin_dir, "HISTFILE": os.path.join(tmp, "hist")}
        t = ce.start(work, args=["-b", "zxbuiltin,zxecho"], env=env)
        for name, keys, want in CASES:
            t.send(keys + ENTER)
            c.equal(name, ce.result(t), ("got", want + "\n"))

        before = ce.bells(t)
        t.send("zxl" + TAB)
        c.check("several matches ring the bell", ce.until(t, lambda: ce.bells(t) > before))
        t.send(TAB)
        want = listing(["zxlong_alpha ", "zxlong_beta "], 80)
        rows = ce.screen_until(t, lambda rows: want[0] in rows and rows[t.cursor()[0]].endswith("_"))
        c.check("a second Tab lists them", want[0] in rows, rows)
        c.equal("the line is shown again after the listing", rows[t.cursor()[0]], ce.PROMPT + "zxlong_")
        t.send("b" + TAB + ENTER)
        c.equal("and completes after it", ce.result(t), ("got", "zxlong_beta \n"))

        # twelve names in columns, filled top to bottom
        t.send("cat cols/c" + TAB + TAB)
        want = listing([f"cols/c{i:02} " for i in range(1, 13)], 80)
        rows = ce.screen_until(t, lambda rows: ce.has_rows(rows, want))
        c.check("columns", ce.has_rows(rows, want), f"want {want}, screen {rows}")
        t.send(CTRL_A + "\x0b" + ENTER)
        ce.result(t)
        t.close()

        # the same at 40 columns: more rows
        t = ce.start(work, env=env, cols=40)
        t.send("cat cols/c" + TAB + TAB)
        want = listing([f"cols/c{i:02} " for i in range(1, 13)], 40)
        rows = ce.screen_until(t, lambda rows: ce.has_rows(rows, want))
        c.check("columns at 40", len(want) > 2 and ce.has_rows(rows, want), f"want {want}, screen {rows}")
        t.send(CTRL_A + "\x0b" + ENTER)
        ce.result(t)
        t.close()

        # completion keeps the line within 4094 characters
        t = ce.start(work, env=env, timeout=60)
        fill = "x" * 4083
        t.send("cat " + fill + " alp" + TAB + ENTER)
        c.equal("completion up to the limit", ce.result(t), ("got", "cat " + fill + " alpha." + "\n"))
        fill = "x" * 4084
        t.send("cat " + fill + " alp" + TAB + ENTER)
        c.equal("completion past the limit is refused", ce.result(t),
                ("got", "cat " + fill + " alp" + "\n"))
        t.close()
    c.finish()


main()
