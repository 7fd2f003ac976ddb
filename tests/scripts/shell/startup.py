#!/usr/bin/env python3
# label: script
"""Start-up of the shell: a login shell (argv[0] beginning with "-") reads /etc/profile and
then .profile of the current directory, a syntax error abandoning only the rest of that
file when the shell is interactive; a plain shell reads neither. Standard input left non-blocking by an earlier program
is put back into blocking mode with one message, and the input is still read whole."""

import fcntl
import os
import subprocess
import sys
import tempfile
import time

from nsbox import Box
from ptydrive import ENTER, Pty

ZX = os.environ["ZX_ZENTRIX"]
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, wanted {want!r}")


if os.environ.get("ZX_EMULATOR"):
    print("SKIP: namespaces under the emulator")
    sys.exit(77)

def in_box(profile, run):
    try:
        box = Box(etc={"profile": profile})
        box.__enter__()
    except Exception as e:  # no namespaces here
        print(f"SKIP: cannot make a box: {e}")
        sys.exit(77)
    try:
        run(box)
    finally:
        box.__exit__(None, None, None)


with tempfile.TemporaryDirectory() as home:
    with open(os.path.join(home, ".profile"), "w") as f:
        f.write('echo "dot-profile $x"; y=2\n')
    launcher = "import os, sys; os.chdir(sys.argv[1]); os.execv(sys.argv[2], sys.argv[3:])"

    def noninteractive(box):
        cmd = [sys.executable, "-c", launcher, home, ZX]
        r = box.run(cmd + ["-sh", "-c", 'echo "cmd $x $y"'], capture_output=True)
        check("login stdout", r.stdout, "etc-profile\ndot-profile 1\ncmd 1 2\n")
        check("login stderr", r.stderr, "")
        check("login status", r.returncode, 0)
        r = box.run(cmd + ["sh", "-c", 'echo "cmd $x $y"'], capture_output=True)
        check("plain shell stdout", r.stdout, "cmd  \n")

    in_box("echo etc-profile; x=1\n", noninteractive)

    # Interactive: a syntax error ends only the rest of /etc/profile.
    def interactive(box):
        argv = box.argv([sys.executable, "-c", launcher, home, ZX, "-sh"])
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TERM": "dumb", "PS1": "L> ",
               "HOME": home, "HISTFILE": "/dev/null"}
        with Pty(argv, env=env, rows=24, cols=80) as t:
            t.expect("etc-profile\r\n", text=True)
            t.expect('Syntax error: ")" unexpected', text=True)
            t.expect("dot-profile 1\r\n", text=True)
            t.expect("L> ", text=True)
            t.send('echo "cmd $x $y"' + ENTER)
            t.expect("cmd 1 2\r\nL> ", text=True)
            t.send("exit 4" + ENTER)
            check("interactive login status", t.status(), ("exit", 4))
            if "not-reached" in t.transcript:
                failures.append("the rest of /etc/profile ran after its syntax error")

    in_box("echo etc-profile; x=1\n)\necho not-reached\n", interactive)

# A non-blocking, still empty pipe on standard input.
rfd, wfd = os.pipe()
fcntl.fcntl(rfd, fcntl.F_SETFL, fcntl.fcntl(rfd, fcntl.F_GETFL) | os.O_NONBLOCK)
p = subprocess.Popen([os.path.join(os.environ["ZX_BIN"], "sh")], stdin=rfd,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
os.close(rfd)
time.sleep(0.3)
os.write(wfd, b"echo one\n")
time.sleep(0.1)
os.write(wfd, b"echo two\n")
os.close(wfd)
out, err = p.communicate(timeout=20)
check("NDELAY stdout", out, b"one\ntwo\n")
check("NDELAY stderr", err, b"sh: turning off NDELAY mode\n")
check("NDELAY status", p.returncode, 0)

if failures:
    print("FAIL:\n  " + "\n  ".join(failures))
    sys.exit(1)
