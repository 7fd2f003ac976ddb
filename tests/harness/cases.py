#!/usr/bin/env python3
"""Runs one case of a command-line case table (tests/cli/<subsystem>/*.cases).

A case table is a text file of cases. Each case starts with a line "=== name" and holds
directives, one per line; lines starting with "#" are comments anywhere.

    === name-of-case
    ## a sentence saying what the case shows
    $ command words          the command, split like a shell (quotes, backslashes) and run
                             directly, with our applet links first on PATH
    env: NAME=VALUE          set a variable (repeatable); "env-unset: NAME" removes one
    setup: shell line        run with the machine's /bin/sh in the case's directory first
    file: path [octal-mode]  a fixture file; its content follows as "|" lines
    check: path              after the run, the file must hold the "|" lines that follow
    < text                   a line of standard input
    > text                   a line of expected standard output
    2> text                  a line of expected standard error
    >~ regex / 2>~ regex     a line of output that must match the regular expression
    stdout: any / stderr: any   that stream is not compared
    ? N                      the expected exit status (0 when absent); "? signal N" for a
                             process killed by signal N
    timeout: seconds         (10 by default, five times that under an emulator)
    tty: ROWSxCOLS [stdin] [stdout] [stderr]
                             put those streams (stdin when none is named) on a pty of that
                             size, echo off and no CR added before LF; "<" lines are typed on
                             it, then an end of file. Output on the pty is the standard
                             output (stderr joins it when both are there)
    need: root | tty | cmd NAME | py MODULE | host-libc
                             skip the case unless this holds (host-libc: not the cross
                             build, whose C library formats and converts in its own way)
    peer: skip reason        in peer mode, do not run the case
    peer-stdout: reason      in peer mode, do not compare standard output
    peer-status: reason      in peer mode, do not compare the status
    peer-cmd: command words  in peer mode, run this instead

Text after "> ", "2> ", "< " and "| " is taken literally and ends with a newline; a lone
">" is an empty line. With a backslash in place of the blank (">\\ text"), the text
decodes \\n \\t \\r \\e \\0 \\\\ \\xHH, and a final \\c drops the newline.
"@TMP@" and "@BIN@" in any directive stand for the case's directory and the links'.

Modes: by default the case runs against our links (--bin DIR). With --peer it runs
against the machine's own tools (PATH without our links; sh and ash become bash --posix,
or the shell given with --peer-shell)
and compares standard output and status only, so a wrong expectation shows before it
becomes a wrong implementation. Exit 0 = pass, 1 = fail, 77 = skipped.
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77
PEER_COMMANDS = {"sh": ["bash", "--posix"], "ash": ["bash", "--posix"]}
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "e": "\x1b", "0": "\0", "\\": "\\",
           "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.command = None
        self.env = {}
        self.unset = []
        self.setup = []
        self.files = []          # (path, mode, [text])
        self.checks = []         # (path, [text])
        self.stdin = []
        self.stdout = []         # list of (kind, text): kind "lit" or "re"
        self.stderr = []
        self.stdout_any = False
        self.stderr_any = False
        self.status = 0
        self.signal = None
        self.timeout = 10.0
        self.needs = []
        self.peer_skip = None
        self.peer_stdout = None
        self.peer_status = None
        self.peer_cmd = None
        self.tty = None          # (rows, cols, "012" subset) or None


def decode(text, where):
    out = []
    i = 0
    keep_newline = True
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(text):
            raise ValueError(f"{where}: a backslash at the end of the line")
        e = text[i + 1]
        if e == "c" and i + 2 == len(text):
            keep_newline = False
            i += 2
            continue
        if e == "x":
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
            continue
        if e not in ESCAPES:
            raise ValueError(f"{where}: unknown escape \\{e}")
        out.append(ESCAPES[e])
        i += 2
    return "".join(out) + ("\n" if keep_newline else "")


def content(line, prefix, where):
    """The text of a ">", "2>", "<" or "|" line, or None when it is not one."""
    rest = line[len(prefix):]
    if rest == "":
        return "\n"
    if rest.startswith(" "):
        return rest[1:] + "\n"
    if rest.startswith("\\ "):
        return decode(rest[2:], where)
    return None


def parse(path):
    cases = []
    case = None
    block = None  # the list that "|" lines go to
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        if line.startswith("=== "):
            case = Case(line[4:].strip(), number)
            cases.append(case)
            block = None
            continue
        if line.startswith("#") or (case is None and line.strip() == ""):
            continue
        if case is None:
            raise ValueError(f"{where}: a directive before the first case")
        if line.strip() == "":
            block = None
            continue
        if line.startswith("|"):
            text = content(line, "|", where)
            if block is None or text is None:
                raise ValueError(f"{where}: a '|' line belongs after file: or check:")
            block.append(text)
            continue
        block = None
        for prefix, dest, kind in (("2>~ ", case.stderr, "re"), (">~ ", case.stdout, "re")):
            if line.startswith(prefix):
                dest.append((kind, line[len(prefix):]))
                break
        else:
            matched = False
            for prefix, dest in (("2>", case.stderr), (">", case.stdout), ("<", case.stdin)):
                if line.startswith(prefix):
                    text = content(line, prefix, where)
                    if text is None:
                        continue
                    dest.append(text if dest is case.stdin else ("lit", text))
                    matched = True
                    break
            if matched:
                continue
            directive(case, line, where)
            if line.startswith("file:") or line.startswith("check:"):
                block = (case.files if line.startswith("file:") else case.checks)[-1][-1]
    return cases


def directive(case, line, where):
    if line.startswith("$ "):
        if case.command is not None:
            raise ValueError(f"{where}: a second command in case {case.name}")
        case.command = line[2:]
        return
    if line.startswith("? "):
        words = line[2:].split()
        if words[0] == "signal":
            case.signal = int(words[1])
        else:
            case.status = int(words[0])
        return
    key, sep, value = line.partition(":")
    if not sep:
        raise ValueError(f"{where}: not a directive: {line!r}")
    value = value.strip()
    if key == "env":
        name, _, val = value.partition("=")
        case.env[name] = val
    elif key == "env-unset":
        case.unset.append(value)
    elif key == "setup":
        case.setup.append(value)
    elif key == "file":
        words = value.split()
        mode = int(words[1], 8) if len(words) > 1 else None
        case.files.append((words[0], mode, []))
    elif key == "check":
        case.checks.append((value, []))
    elif key == "stdout" and value == "any":
        case.stdout_any = True
    elif key == "stderr" and value == "any":
        case.stderr_any = True
    elif key == "timeout":
        case.timeout = float(value)
    elif key == "tty":
        words = value.split()
        size = re.fullmatch(r"(\d+)x(\d+)", words[0]) if words else None
        names = {"stdin": "0", "stdout": "1", "stderr": "2"}
        if not size or any(w not in names for w in words[1:]):
            raise ValueError(f"{where}: tty: ROWSxCOLS [stdin] [stdout] [stderr]")
        fds = "".join(sorted(names[w] for w in words[1:])) or "0"
        case.tty = (int(size.group(1)), int(size.group(2)), fds)
    elif key == "need":
        case.needs.append(value)
    elif key == "peer":
        case.peer_skip = value or "skip"
    elif key == "peer-stdout":
        case.peer_stdout = value or "differs"
    elif key == "peer-status":
        case.peer_status = value or "differs"
    elif key == "peer-cmd":
        case.peer_cmd = value
    else:
        raise ValueError(f"{where}: unknown directive {key!r}")


def unmet_need(need, emulated=False):
    kind, _, arg = need.partition(" ")
    if kind == "host-libc":
        return "the cross build's C library decides these digits" if emulated else None
    if kind == "root":
        return None if os.geteuid() == 0 else "needs root"
    if kind == "tty":
        return None if os.path.exists("/dev/ptmx") else "needs a pty"
    if kind == "cmd":
        return None if shutil.which(arg) else f"needs the command {arg}"
    if kind == "py":
        try:
            __import__(arg)
            return None
        except ImportError:
            return f"needs the python module {arg}"
    return f"unknown need {need!r}"


def show(text):
    """A text with its invisible characters visible, one line per line."""
    if text == "":
        return "    (nothing)\n"
    out = []
    for line in text.splitlines(keepends=True):
        body = line[:-1] if line.endswith("\n") else line
        shown = body.encode("unicode_escape").decode("ascii").replace(" \\n", " ")
        if body != body.rstrip(" \t"):
            shown += "$"
        out.append("    " + shown + ("" if line.endswith("\n") else "\\c") + "\n")
    return "".join(out)


def matches(expected, actual):
    """Expected is a list of (kind, text); regex lines match one whole line each."""
    if all(kind == "lit" for kind, _ in expected):
        return "".join(text for _, text in expected) == actual
    lines = actual.splitlines(keepends=True)
    if len(lines) != len(expected):
        return False
    for (kind, text), line in zip(expected, lines):
        if kind == "lit" and text != line:
            return False
        if kind == "re" and not re.fullmatch(text, line.rstrip("\n")):
            return False
    return True


def expected_text(expected):
    return "".join(text if kind == "lit" else "~" + text + "\n" for kind, text in expected)


def run(case, args):
    for need in case.needs:
        why = unmet_need(need, getattr(args, "emulated", False))
        if why:
            print(f"SKIP {case.name}: {why}")
            return SKIP
    if args.peer and case.peer_skip:
        print(f"SKIP {case.name} (peer): {case.peer_skip}")
        return SKIP
    if case.command is None:
        raise ValueError(f"case {case.name} has no command")

    tmp = tempfile.mkdtemp(prefix="zx-case-")
    try:
        return run_in(case, args, tmp)
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", tmp], stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)


def subst(text, tmp, bindir):
    return text.replace("@TMP@", tmp).replace("@BIN@", bindir or "")


def run_in(case, args, tmp):
    bindir = os.path.abspath(args.bin) if args.bin else ""
    host_path = os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin")
    env = {"PATH": host_path, "HOME": tmp, "LC_ALL": "C", "TZ": "UTC", "TERM": "dumb"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "QEMU_LD_PREFIX"):
        if name in os.environ:
            env[name] = os.environ[name]
    setup_env = dict(env)
    if not args.peer:
        env["PATH"] = bindir + ":" + host_path
    for name, value in case.env.items():
        env[name] = subst(value, tmp, bindir)
    for name in case.unset:
        env.pop(name, None)

    for path, mode, text in case.files:
        full = os.path.join(tmp, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8", newline="") as f:
            f.write(subst("".join(text), tmp, bindir))
        if mode is not None:
            os.chmod(full, mode)
    for line in case.setup:
        r = subprocess.run(["/bin/sh", "-c", subst(line, tmp, bindir)], cwd=tmp, env=setup_env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode != 0:
            print(f"FAIL {case.name}: setup failed: {line}\n{r.stdout}{r.stderr}")
            return 1

    command = case.peer_cmd if (args.peer and case.peer_cmd) else case.command
    argv = shlex.split(subst(command, tmp, bindir))
    if args.peer and not case.peer_cmd and argv[0] in PEER_COMMANDS:
        argv = PEER_COMMANDS[argv[0]] + argv[1:]
    timeout = case.timeout * (5 if args.emulated else 1)
    stdin = "".join(case.stdin).encode("utf-8", "surrogateescape")
    if case.tty:
        got = run_on_pty(case, argv, env, tmp, stdin, timeout)
        if got is None:
            return 1
        out, err, rc = got
        return compare(case, args, command, tmp, bindir, out, err, rc)
    try:
        proc = subprocess.Popen(argv, cwd=tmp, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
    except OSError as e:
        print(f"FAIL {case.name}: cannot run {argv[0]}: {e}")
        return 1
    try:
        out, err = proc.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        print(f"FAIL {case.name}: still running after {timeout:g} s\n  stdout:\n{show(dec(out))}"
              f"  stderr:\n{show(dec(err))}")
        return 1
    out, err = dec(out), dec(err)
    return compare(case, args, command, tmp, bindir, out, err, proc.returncode)


def run_on_pty(case, argv, env, tmp, stdin, timeout):
    """Runs the case with some streams on a pty; (stdout, stderr, status) or None."""
    import ptydrive
    rows, cols, fds = case.tty
    typed = None
    if "0" in fds:
        # an end of file after the lines: one ^D at a line's start, two after a partial one
        typed = stdin + (b"\x04" if stdin.endswith(b"\n") or not stdin else b"\x04\x04")
    try:
        r = ptydrive.run(argv, rows=rows, cols=cols, on_pty=fds, env=env, base_env={},
                         cwd=tmp, timeout=timeout, input=typed if typed is not None else stdin)
    except ptydrive.ExpectTimeout as e:
        print(f"FAIL {case.name}: still running after {timeout:g} s\n{e}")
        return None
    except OSError as e:
        print(f"FAIL {case.name}: cannot run {argv[0]}: {e}")
        return None
    kind, n = r.status
    rc = -n if kind == "signal" else n
    out = r.pty if "1" in fds else dec(r.stdout)
    err = "" if "2" in fds else dec(r.stderr)
    if "2" in fds and "1" not in fds:
        err = r.pty
    return out, err, rc


def compare(case, args, command, tmp, bindir, out, err, rc):
    failures = []
    want_stdout = [(k, subst(t, tmp, bindir)) for k, t in case.stdout]
    want_stderr = [(k, subst(t, tmp, bindir)) for k, t in case.stderr]
    if not case.stdout_any and not (args.peer and case.peer_stdout) and not matches(want_stdout, out):
        failures.append(f"  stdout expected:\n{show(expected_text(want_stdout))}"
                        f"  stdout got:\n{show(out)}")
    if not args.peer and not case.stderr_any and not matches(want_stderr, err):
        failures.append(f"  stderr expected:\n{show(expected_text(want_stderr))}"
                        f"  stderr got:\n{show(err)}")
    want_rc = -case.signal if case.signal else case.status
    if rc != want_rc and not (args.peer and case.peer_status):
        failures.append(f"  status expected {describe(want_rc)}, got {describe(rc)}")
        if case.stderr_any or args.peer:
            failures.append(f"  stderr was:\n{show(err)}")
    if not args.peer:
        for path, text in case.checks:
            full = os.path.join(tmp, path)
            want = subst("".join(text), tmp, bindir)
            try:
                with open(full, encoding="utf-8", errors="surrogateescape", newline="") as f:
                    got = f.read()
            except OSError as e:
                got = f"<cannot read: {e.strerror}>"
            if got != want:
                failures.append(f"  file {path} expected:\n{show(want)}  file {path} got:\n{show(got)}")
    mode = " (peer)" if args.peer else ""
    if failures:
        print(f"FAIL {case.name}{mode}: $ {command}\n" + "".join(failures))
        return 1
    print(f"PASS {case.name}{mode}")
    return 0


def dec(b):
    return b.decode("utf-8", "surrogateescape")


def describe(rc):
    if rc < 0:
        try:
            return f"signal {-rc} ({signal.Signals(-rc).name})"
        except ValueError:
            return f"signal {-rc}"
    return str(rc)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--file", required=True)
    p.add_argument("--case", help="the case to run (all when absent)")
    p.add_argument("--bin", help="the directory of applet links")
    p.add_argument("--peer", action="store_true", help="run against the machine's own tools")
    p.add_argument("--emulated", action="store_true", help="the links start an emulator")
    p.add_argument("--peer-shell", metavar="CMD",
                   help="in peer mode, the shell that sh and ash become (default: bash --posix)")
    p.add_argument("--list", action="store_true", help="print the case names")
    args = p.parse_args()
    if args.peer_shell:
        PEER_COMMANDS["sh"] = PEER_COMMANDS["ash"] = shlex.split(args.peer_shell)
    cases = parse(args.file)
    if args.list:
        for c in cases:
            print(c.name)
        return 0
    if args.case is not None:
        chosen = [c for c in cases if c.name == args.case]
        if not chosen:
            print(f"no case {args.case!r} in {args.file}")
            return 1
    else:
        chosen = cases
    results = [run(c, args) for c in chosen]
    if any(r == 1 for r in results):
        return 1
    if results and all(r == SKIP for r in results):
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
