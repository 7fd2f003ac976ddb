#!/usr/bin/env python3
"""A pty driver for tests of terminal programs: spawn, send keys, expect text, read the screen.

    from ptydrive import Pty, UP, ENTER, CTRL_C
    with Pty(["bash", "--norc", "-i"], env={"PS1": "B$ "}, rows=24, cols=80) as t:
        t.expect(r"B\\$ ")                 # a regex (str or compiled); text=True for plain text
        t.send("echo hi" + ENTER)
        t.expect("hi\\r\\n", text=True)
        t.expect_screen(r"^hi$")           # the rendered screen, for full-screen programs
        t.resize(30, 100)                  # TIOCSWINSZ; the kernel sends SIGWINCH
        print(t.screen())                  # rendered through pyte when importable
        t.send(CTRL_D); t.status()         # ("exit", n) or ("signal", n)

The child is a session leader with the pty's slave as its controlling terminal, so job
control works in it. close() (and leaving the with block) kills every process of the
child's session and process group, whatever state it is in. expect() raises
ExpectTimeout carrying the pattern and the transcript; an end of output before the
pattern raises ExpectEOF.

run(argv, rows, cols, on_pty="0") runs a command with the named standard descriptors
("0", "1", "2", any combination) on a pty of that size and the others on pipes, and
collects everything; it suits checks such as "the listing wraps at the terminal width".

Run this file to self-test it against bash.
"""

import codecs
import errno
import fcntl
import os
import re
import select
import signal
import struct
import sys
import termios
import time

try:
    import pyte
except ImportError:  # the raw transcript stands in for the screen
    pyte = None

ESC = "\x1b"
UP, DOWN, RIGHT, LEFT = ESC + "[A", ESC + "[B", ESC + "[C", ESC + "[D"
HOME, END, DELETE = ESC + "[H", ESC + "[F", ESC + "[3~"
TAB, ENTER, BACKSPACE = "\t", "\r", "\x7f"
CTRL_A, CTRL_C, CTRL_D, CTRL_E = "\x01", "\x03", "\x04", "\x05"
CTRL_L, CTRL_R, CTRL_U, CTRL_W, CTRL_Z = "\x0c", "\x12", "\x15", "\x17", "\x1a"


class KEY:
    """The key constants again, as attributes (KEY.UP, KEY.CTRL_C, ...)."""
    UP, DOWN, RIGHT, LEFT, HOME, END, DELETE = UP, DOWN, RIGHT, LEFT, HOME, END, DELETE
    TAB, ENTER, BACKSPACE = TAB, ENTER, BACKSPACE
    CTRL_A, CTRL_C, CTRL_D, CTRL_E, CTRL_L = CTRL_A, CTRL_C, CTRL_D, CTRL_E, CTRL_L
    CTRL_R, CTRL_U, CTRL_W, CTRL_Z = CTRL_R, CTRL_U, CTRL_W, CTRL_Z


class ExpectTimeout(AssertionError):
    pass


class ExpectEOF(AssertionError):
    pass


def set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def get_size(fd):
    rows, cols, _, _ = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8))
    return rows, cols


def _tail(text, limit=3000):
    if len(text) > limit:
        text = "..." + text[-limit:]
    return "\n".join("    " + repr(line) for line in text.split("\n"))


class Terminal:
    """The master side of a pty: a transcript, expect, send, resize and a rendered screen.

    It owns the master descriptor it is given and closes it in close()."""

    def __init__(self, master, rows=24, cols=80, timeout=10.0):
        self.fd = master
        self.rows, self.cols = rows, cols
        self.timeout = timeout
        self.transcript = ""       # everything read so far, decoded (undecodable bytes escaped)
        self.raw = bytearray()     # the same as bytes
        self.pos = 0               # expect() searches from here; a match moves it past itself
        self.eof = False
        self._decoder = codecs.getincrementaldecoder("utf-8")("surrogateescape")
        self._screen = self._stream = None
        if pyte is not None:
            self._screen = pyte.Screen(cols, rows)
            self._stream = pyte.ByteStream(self._screen)

    # -- reading ---------------------------------------------------------------------
    def _feed(self, data):
        self.raw += data
        self.transcript += self._decoder.decode(data)
        if self._stream is not None:
            self._stream.feed(data)

    def read_some(self, timeout):
        """Reads what arrives within timeout seconds; False at the end of output."""
        if self.eof or self.fd is None:
            return False
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError as e:
            if e.errno != errno.EIO:  # EIO: every slave descriptor is closed
                raise
            data = b""
        if not data:
            self.eof = True
            return False
        self._feed(data)
        return True

    def drain(self, quiet=0.1, limit=5.0):
        """Reads until no output came for `quiet` seconds (at most `limit` seconds)."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            before = len(self.raw)
            if not self.read_some(quiet):
                return
            if len(self.raw) == before:
                return

    def expect(self, pattern, timeout=None, text=False):
        """Waits for pattern (regex, or plain text with text=True) after the last match.

        Returns the re.Match (its positions are in self.transcript)."""
        if isinstance(pattern, str):
            rx = re.compile(re.escape(pattern) if text else pattern)
        else:
            rx = pattern
        timeout = self.timeout if timeout is None else timeout
        end = time.monotonic() + timeout
        while True:
            m = rx.search(self.transcript, self.pos)
            if m:
                self.pos = m.end()
                return m
            left = end - time.monotonic()
            if left <= 0:
                raise ExpectTimeout(self._failure(f"time-out ({timeout:g} s) waiting for", rx))
            if not self.read_some(min(left, 0.5)) and self.eof:
                m = rx.search(self.transcript, self.pos)
                if m:
                    self.pos = m.end()
                    return m
                raise ExpectEOF(self._failure("end of output while waiting for", rx))

    def expect_screen(self, pattern, timeout=None, text=False):
        """Waits until the rendered screen (rows joined by newlines) matches pattern; for
        full-screen programs, whose bytes say little. Returns the match on the screen text."""
        if isinstance(pattern, str):
            rx = re.compile(re.escape(pattern) if text else pattern, re.M)
        else:
            rx = pattern
        timeout = self.timeout if timeout is None else timeout
        end = time.monotonic() + timeout
        while True:
            m = rx.search(self.screen())
            if m:
                self.pos = len(self.transcript)
                return m
            left = end - time.monotonic()
            if left <= 0 or (self.eof and not self.read_some(0)):
                why = f"time-out ({timeout:g} s)" if left <= 0 else "end of output"
                raise (ExpectTimeout if left <= 0 else ExpectEOF)(
                    f"{why} waiting for {rx.pattern!r} on the screen\n  screen:\n"
                    + "\n".join("    |" + line for line in self.screen_lines()))
            self.read_some(min(left, 0.1))

    def expect_eof(self, timeout=None):
        timeout = self.timeout if timeout is None else timeout
        end = time.monotonic() + timeout
        while not self.eof:
            left = end - time.monotonic()
            if left <= 0:
                raise ExpectTimeout(self._failure(f"time-out ({timeout:g} s) waiting for", "EOF"))
            self.read_some(min(left, 0.5))
        self.pos = len(self.transcript)

    def _failure(self, what, rx):
        shown = rx.pattern if hasattr(rx, "pattern") else rx
        return (f"{what} {shown!r}\n  unmatched output:\n{_tail(self.transcript[self.pos:])}"
                f"\n  whole transcript:\n{_tail(self.transcript)}")

    # -- writing ---------------------------------------------------------------------
    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        while data:
            try:
                n = os.write(self.fd, data)
            except BlockingIOError:
                self.read_some(0.05)
                continue
            data = data[n:]

    def sendline(self, line):
        self.send(line + ENTER)

    def resize(self, rows, cols):
        """Sets the window size; the kernel sends SIGWINCH to the foreground group."""
        set_size(self.fd, rows, cols)
        self.rows, self.cols = rows, cols
        if self._screen is not None:
            self._screen.resize(rows, cols)

    # -- the screen ------------------------------------------------------------------
    def screen_lines(self):
        """The rendered rows, trailing blanks removed (the transcript's lines without pyte)."""
        if self._screen is None:
            return self.transcript.replace("\r\n", "\n").split("\n")
        return [line.rstrip() for line in self._screen.display]

    def screen(self):
        return "\n".join(self.screen_lines())

    def cursor(self):
        """(row, column) of the cursor, from 0; None without pyte."""
        if self._screen is None:
            return None
        return self._screen.cursor.y, self._screen.cursor.x

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def open_pty(rows=24, cols=80, echo=True, onlcr=True):
    """A (master, slave) pair with the size and output settings given."""
    master, slave = os.openpty()
    set_size(slave, rows, cols)
    attrs = termios.tcgetattr(slave)
    if not echo:
        attrs[3] &= ~(termios.ECHO | termios.ECHONL)
    if not onlcr:
        attrs[1] &= ~termios.ONLCR
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def _session_members(sid):
    """Host pids whose session id is sid (from /proc/<pid>/stat)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        if len(fields) > 3 and int(fields[3]) == sid:
            pids.append(int(entry))
    return pids


def _spawn(argv, env, cwd, fds, ctty, executable=None):
    """Forks and execs argv (the file `executable` when given, else argv[0] on PATH) with
    fds[i] as descriptor i; the child leads a new session with ctty as its terminal.

    Returns the pid; an exec failure is raised here as OSError."""
    rd, wr = os.pipe2(os.O_CLOEXEC)
    pid = os.fork()
    if pid == 0:
        try:
            os.close(rd)
            os.setsid()
            if ctty is not None:
                fcntl.ioctl(ctty, termios.TIOCSCTTY, 0)
            for i, fd in enumerate(fds):
                os.dup2(fd, i, inheritable=True)
            os.closerange(3, wr)
            os.closerange(wr + 1, 65536)
            for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGTSTP,
                        signal.SIGTTIN, signal.SIGTTOU, signal.SIGCHLD, signal.SIGHUP):
                signal.signal(sig, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_SETMASK, [])
            if cwd is not None:
                os.chdir(cwd)
            if executable is not None:
                os.execve(executable, argv, env)
            os.execvpe(argv[0], argv, env)
        except OSError as e:
            os.write(wr, f"{e.errno}:{e.strerror}".encode())
        except BaseException as e:  # never return into the caller's code in the child
            os.write(wr, f"0:{e}".encode())
        os._exit(127)
    os.close(wr)
    failure = b""
    while True:
        chunk = os.read(rd, 512)
        if not chunk:
            break
        failure += chunk
    os.close(rd)
    if failure:
        os.waitpid(pid, 0)
        code, _, text = failure.decode(errors="replace").partition(":")
        raise OSError(int(code), f"cannot run {executable or argv[0]}: {text}")
    return pid


def _child_env(env, base_env, term):
    full = dict(os.environ if base_env is None else base_env)
    full.setdefault("TERM", term)
    if env:
        full.update(env)
    return full


class Pty(Terminal):
    """A program running on a fresh pty."""

    def __init__(self, argv, env=None, cwd=None, rows=24, cols=80, timeout=10.0,
                 base_env=None, term="vt100", echo=True, onlcr=True, executable=None):
        """argv runs on a rows x cols pty; executable= names the program file when argv[0]
        is to be something else (a login shell's "-sh"). env adds to base_env (the
        test's own environment when None); TERM defaults to term."""
        master, slave = open_pty(rows, cols, echo, onlcr)
        super().__init__(master, rows, cols, timeout)
        self.argv = list(argv)
        self._status = None
        try:
            self.pid = _spawn(self.argv, _child_env(env, base_env, term), cwd,
                              [slave, slave, slave], slave, executable)
        except BaseException:
            os.close(slave)
            Terminal.close(self)
            raise
        os.close(slave)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _reap(self, flags):
        if self._status is not None:
            return True
        pid, st = os.waitpid(self.pid, flags)
        if pid == 0:
            return False
        if os.WIFSIGNALED(st):
            self._status = ("signal", os.WTERMSIG(st))
        else:
            self._status = ("exit", os.WEXITSTATUS(st))
        return True

    def alive(self):
        return not self._reap(os.WNOHANG)

    def wait_running(self, comm, timeout=None):
        """Waits until a process of the child's session runs the program `comm` (the
        name in /proc/<pid>/comm), so that a key such as Ctrl-C or Ctrl-Z reaches the
        command and not the shell that is still starting it. Raises ExpectTimeout."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while time.monotonic() < deadline:
            for pid in _session_members(self.pid):
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        if f.read().strip() == comm:
                            return pid
                except OSError:
                    pass
            time.sleep(0.02)
        raise ExpectTimeout(f"no process {comm!r} in the session after the time-out")

    def status(self, timeout=None):
        """Waits for the child to end (reading its output meanwhile) and returns
        ("exit", n) or ("signal", n); raises ExpectTimeout if it does not end."""
        timeout = self.timeout if timeout is None else timeout
        end = time.monotonic() + timeout
        while not self._reap(os.WNOHANG):
            if time.monotonic() >= end:
                raise ExpectTimeout(self._failure(f"time-out ({timeout:g} s) waiting for",
                                                  "the process to end"))
            if self.eof or not self.read_some(0.05):
                time.sleep(0.02)
        self.drain(quiet=0.02, limit=1.0)
        return self._status

    def kill(self, sig=signal.SIGTERM):
        if self._status is None:
            os.kill(self.pid, sig)

    def close(self):
        """Kills the child's process group and every process of its session, then reaps."""
        if self._status is None:
            for _ in range(3):
                try:
                    os.killpg(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                for pid in _session_members(self.pid):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                if self._reap(0) and not _session_members(self.pid):
                    break
        super().close()


class Result:
    def __init__(self, status, pty, stdout, stderr, transcript):
        self.status = status        # ("exit", n) or ("signal", n)
        self.pty = pty              # what was written to the pty (decoded)
        self.stdout = stdout        # bytes from the stdout pipe, None when it was the pty
        self.stderr = stderr
        self.terminal = transcript  # the Terminal, for screen()

    def __repr__(self):
        return f"Result({self.status}, pty={self.pty!r}, stdout={self.stdout!r}, stderr={self.stderr!r})"


def run(argv, rows=24, cols=80, on_pty="0", env=None, cwd=None, timeout=10.0, input=None,
        base_env=None, term="vt100", executable=None):
    """Runs argv with the standard descriptors named in on_pty on a rows x cols pty
    (echo off, no CR added before LF), the others on pipes (stdin: /dev/null, or input
    when given and "0" is not on the pty). Returns a Result.

    With "0" on the pty, input (if any) is typed on it. executable= sets the program
    file when argv[0] is to be something else."""
    master, slave = open_pty(rows, cols, echo=False, onlcr=False)
    term_ = Terminal(master, rows, cols, timeout)
    fds, pipes, to_close = [], {}, [slave]
    stdin_data = None
    try:
        for i in range(3):
            if str(i) in on_pty:
                fds.append(slave)
            elif i == 0:
                if input is None:
                    fd = os.open("/dev/null", os.O_RDONLY)
                    fds.append(fd)
                    to_close.append(fd)
                else:
                    r, w = os.pipe()
                    fds.append(r)
                    to_close.append(r)
                    stdin_data = (w, input if isinstance(input, bytes) else input.encode())
            else:
                r, w = os.pipe()
                fds.append(w)
                to_close.append(w)
                pipes[i] = r
        prog = list(argv)
        env_ = _child_env(env, base_env, term)
        pid = _spawn(prog, env_, cwd, fds, slave, executable)
    except BaseException:
        for fd in to_close:
            os.close(fd)
        for fd in pipes.values():
            os.close(fd)
        term_.close()
        raise
    for fd in to_close:
        os.close(fd)
    if stdin_data:
        w, data = stdin_data
        os.set_blocking(w, False)
    elif input is not None and "0" in on_pty:
        term_.send(input)
    out = {1: bytearray(), 2: bytearray()}
    status = None
    end = time.monotonic() + timeout
    try:
        while True:
            watch = [term_.fd] if not term_.eof else []
            watch += list(pipes.values())
            wr = [stdin_data[0]] if stdin_data else []
            if not watch and not wr:
                break
            left = end - time.monotonic()
            if left <= 0:
                raise ExpectTimeout(f"{argv} still running after {timeout:g} s\n"
                                    f"  pty:\n{_tail(term_.transcript)}")
            r, w, _ = select.select(watch, wr, [], min(left, 0.5))
            if w:
                fd, data = stdin_data
                try:
                    n = os.write(fd, data)
                except BrokenPipeError:
                    n = len(data)
                data = data[n:]
                if data:
                    stdin_data = (fd, data)
                else:
                    os.close(fd)
                    stdin_data = None
            for fd in r:
                if fd == term_.fd:
                    term_.read_some(0)
                    continue
                i = next(k for k, v in pipes.items() if v == fd)
                chunk = os.read(fd, 65536)
                if chunk:
                    out[i] += chunk
                else:
                    os.close(fd)
                    del pipes[i]
            if not pipes and not stdin_data:
                # the pipes are done; the pty may stay open in a grandchild: stop once ours ends
                p, st = os.waitpid(pid, os.WNOHANG)
                if p:
                    status = _decode_status(st)
                    term_.drain(quiet=0.02, limit=1.0)
                    break
        while status is None:  # every stream is closed; the process may still run
            p, st = os.waitpid(pid, os.WNOHANG)
            if p:
                status = _decode_status(st)
            elif time.monotonic() >= end:
                raise ExpectTimeout(f"{argv} still running after {timeout:g} s, its output "
                                    f"closed\n  pty:\n{_tail(term_.transcript)}")
            else:
                time.sleep(0.01)
    finally:
        if status is None:
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(pid, 0)
        for fd in pipes.values():
            os.close(fd)
        if stdin_data:
            os.close(stdin_data[0])
        term_.close()
    return Result(status, term_.transcript, bytes(out[1]) if 1 not in map(int, on_pty) else None,
                  bytes(out[2]) if 2 not in map(int, on_pty) else None, term_)


def _decode_status(st):
    if os.WIFSIGNALED(st):
        return ("signal", os.WTERMSIG(st))
    return ("exit", os.WEXITSTATUS(st))


if __name__ == "__main__":
    # The self-test lives with the other harness tests; running this file runs it.
    here = os.path.dirname(os.path.abspath(__file__))
    test = os.path.join(here, "..", "scripts", "harness", "ptydrive_selftest.py")
    os.execv(sys.executable, [sys.executable, test])
