"""What the wget scripts share: running the applet, a table of checks, a scratch folder."""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
BIN = os.environ.get("ZX_BIN")
if not BIN or not os.path.isdir(BIN):
    print("SKIP: ZX_BIN is not set")
    sys.exit(SKIP)
WGET = os.path.join(os.path.abspath(BIN), "wget")
# Under an emulator everything is slower: time-outs grow with it.
SLOW = 5 if os.environ.get("ZX_EMULATOR") else 1

failures = []


def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else f": {detail}"))
    if not cond:
        failures.append(what)
    return cond


def run(args, cwd, env=None, timeout=30, **kw):
    """wget with args in cwd; env adds to a copy of the environment without proxies."""
    full = {k: v for k, v in os.environ.items() if k not in ("http_proxy", "ftp_proxy",
                                                              "HTTP_PROXY", "FTP_PROXY")}
    full.update(env or {})
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("capture_output", True)
    return subprocess.run([WGET] + list(args), cwd=cwd, env=full, timeout=timeout * SLOW, **kw)


ROOT = tempfile.mkdtemp(prefix="zw-wget-")


def scratch(name):
    """A new folder under the script's own, which finish() removes."""
    return tempfile.mkdtemp(prefix=f"{name}-", dir=ROOT)


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def crashed():
    """In an except block: the script's exception is a failure too."""
    import traceback
    traceback.print_exc()
    failures.append("exception")


def finish():
    shutil.rmtree(ROOT, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all passed")
    sys.exit(1 if failures else 0)


def range_body(n, start=0):
    return bytes((start + i) % 251 for i in range(n))
