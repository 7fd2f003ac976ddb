#!/usr/bin/env python3
# label: pty
"""tty, the questions of cp -i and rm -i, and cat's idle time-out, on a real pty."""

import os
import shutil
import sys
import tempfile

try:
    import pexpect
except ImportError:
    print("SKIP: pexpect is not importable")
    sys.exit(77)

BIN = os.environ["ZX_BIN"]
SLOW = 5 if os.environ.get("ZX_EMULATOR") else 1
TMP = tempfile.mkdtemp(prefix="zx-files-pty-")
ENV = {"PATH": BIN + ":/usr/bin:/bin", "HOME": TMP, "LC_ALL": "C", "TERM": "dumb"}
for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "QEMU_LD_PREFIX"):
    if name in os.environ:
        ENV[name] = os.environ[name]
failures = []


def run(argv, steps, status, env=None, name=None):
    """Spawns argv on a pty; steps are ("expect", regex) or ("send", text); checks status."""
    name = name or " ".join(argv)
    child = pexpect.spawn(argv[0], argv[1:], cwd=TMP, env=dict(ENV, **(env or {})),
                          timeout=10 * SLOW, encoding="utf-8", dimensions=(24, 80))
    try:
        for kind, text in steps:
            if kind == "send":
                child.send(text)
            else:
                child.expect(text)
        child.expect(pexpect.EOF)
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        failures.append(f"{name}: {type(e).__name__} waiting; transcript: {child.before!r}")
        child.close(force=True)
        return
    child.close()
    if child.exitstatus != status:
        failures.append(f"{name}: status {child.exitstatus} (signal {child.signalstatus}), "
                        f"wanted {status}; output {child.before!r}")


def write(name, text, mode=0o644):
    path = os.path.join(TMP, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def read(name):
    try:
        with open(os.path.join(TMP, name)) as f:
            return f.read()
    except FileNotFoundError:
        return None


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, wanted {want!r}")


try:
    # tty names the pty's slave and exits 0; -s prints nothing.
    run([BIN + "/tty"], [("expect", r"^/dev/pts/\d+\r\n")], 0)
    run([BIN + "/tty", "-s"], [], 0)
    # An extra operand warns and is ignored; the terminal is still named.
    run([BIN + "/tty", "x"], [("expect", r"tty: ignoring all arguments: [^\r]*\r\n"),
                              ("expect", r"/dev/pts/\d+\r\n")], 0)
    # Standard input is a terminal even when its name cannot be found (here /dev is
    # hidden in a private mount namespace): the status says terminal, only the name is
    # missing.
    if os.geteuid() == 0 and shutil.which("unshare"):
        hide_dev = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /dev && exec "$0" "$@"']
        run(hide_dev + [BIN + "/tty", "-s"], [], 0, name="tty -s with /dev hidden")
        run(hide_dev + [BIN + "/tty"], [("expect", r"^not a tty\r\n")], 0,
            name="tty with /dev hidden")

    # cp -i asks on a line of its own; only an answer starting with y or Y copies.
    for answer, copied in (("n\r", False), ("\r", False), ("yes\r", True), ("  Y\r", True)):
        write("src", "new\n")
        write("dst", "old\n")
        run([BIN + "/cp", "-i", "src", "dst"],
            [("expect", r"cp: overwrite `dst'\? \r\n"), ("send", answer)], 0,
            name=f"cp -i answered {answer!r}")
        check(f"cp -i answered {answer!r}", read("dst"), "new\n" if copied else "old\n")
    # A destination that does not exist is copied without a question.
    os.unlink(os.path.join(TMP, "dst"))
    run([BIN + "/cp", "-i", "src", "dst"], [], 0, name="cp -i to a new file")
    check("cp -i to a new file", read("dst"), "new\n")

    # rm -i asks without a newline, on the same line as the answer.
    for answer, removed in (("n\r", False), ("y\r", True)):
        write("victim", "v\n")
        run([BIN + "/rm", "-i", "victim"],
            [("expect", r"rm: remove `victim'\? "), ("send", answer)], 0,
            name=f"rm -i answered {answer!r}")
        check(f"rm -i answered {answer!r}", read("victim") is None, removed)
    # On a terminal a file the user cannot write is asked about even without -i; -f does
    # not ask. Root may write anything, so this runs as nobody when it can.
    as_user = []
    if os.geteuid() == 0 and shutil.which("setpriv"):
        os.chmod(TMP, 0o777)
        as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if as_user or os.geteuid() != 0:
        write("ro", "r\n", 0o444)
        run(as_user + [BIN + "/rm", "ro"], [("expect", r"rm: remove `ro'\? "), ("send", "n\r")],
            0, name="rm of a read-only file")
        check("rm of a read-only file, declined", read("ro"), "r\n")
        run(as_user + [BIN + "/rm", "-f", "ro"], [], 0, name="rm -f of a read-only file")
        check("rm -f of a read-only file", read("ro"), None)
    # rm -ri: a question before descending, for each entry and before the rmdir.
    os.makedirs(os.path.join(TMP, "tree"))
    write("tree/leaf", "l\n")
    run([BIN + "/rm", "-ri", "tree"],
        [("expect", r"rm: descend into directory `tree'\? "), ("send", "y\r"),
         ("expect", r"rm: remove `tree/leaf'\? "), ("send", "y\r"),
         ("expect", r"rm: remove directory `tree'\? "), ("send", "y\r")], 0, name="rm -ri")
    check("rm -ri answered yes throughout", os.path.exists(os.path.join(TMP, "tree")), False)

    # cat from a silent terminal ends after TMOUT seconds with the message and status 0.
    run([BIN + "/cat"], [("expect", r"Shell exited due to idle timeout \(1 seconds\)\r\n")], 0,
        env={"TMOUT": "1"}, name="cat with TMOUT=1")
    # Typed input is copied before the time-out ends it.
    run([BIN + "/cat"], [("send", "typed\r"), ("expect", "typed\r\n"), ("expect", "typed\r\n"),
                         ("expect", r"Shell exited due to idle timeout \(1 seconds\)")], 0,
        env={"TMOUT": "1"}, name="cat with input, then idle")
finally:
    shutil.rmtree(TMP, ignore_errors=True)

for f in failures:
    print("FAIL", f)
if failures:
    sys.exit(1)
print("PASS terminal behaviour of tty, cp -i, rm -i and cat")
