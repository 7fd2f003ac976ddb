#!/usr/bin/env python3
# label: clock
"""What date would set: a test-only LD_PRELOAD shim (clock_shim.c) records clock_settime
instead of setting the clock. Every run is also inside a user namespace, so a shim that
failed to load would meet a refusing kernel, never the machine's clock. A static binary
(or the emulator) cannot take the shim: the test is skipped (77); configure a dynamic
build with -DZX_STATIC=OFF, or use the Asan build.
"""

import calendar
import os
import shutil
import subprocess
import sys
import tempfile
import time

import zxrun

from _date_common import (BIN, HERE, ZENTRIX, base_env, check, date_cmd, failures,
                          is_dynamic)


def shim_cases(tmp):
    if zxrun.emulator() or not ZENTRIX or not is_dynamic(ZENTRIX):
        print("SKIP shim cases: the binary is static (configure with -DZX_STATIC=OFF)")
        return False
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        print("SKIP shim cases: no C compiler")
        return False
    shim = os.path.join(tmp, "clock_shim.so")
    subprocess.run([cc, "-O2", "-Wall", "-fPIC", "-shared", "-o", shim,
                    os.path.join(HERE, "clock_shim.c")], check=True)
    log = os.path.join(tmp, "clock.log")

    def run(args, tz="UTC0", errno_value=None):
        if os.path.exists(log):
            os.unlink(log)
        env = base_env(TZ=tz, LD_PRELOAD=shim, CLOCK_SHIM_LOG=log)
        if errno_value is not None:
            env["CLOCK_SHIM_ERRNO"] = str(errno_value)
        r = subprocess.run(["unshare", "--user", "--map-root-user", *date_cmd(*args)],
                           capture_output=True, text=True, env=env)
        calls = []
        if os.path.exists(log):
            with open(log) as f:
                calls = f.read().splitlines()
        return r, calls

    r, calls = run(["+%Y"])
    if "loaded" not in calls:
        print("SKIP shim cases: the shim does not load into this binary")
        return False

    sept = calendar.timegm((2014, 9, 24, 2, 53, 0))
    today = time.gmtime()
    half_past = calendar.timegm((today.tm_year, today.tm_mon, today.tm_mday, 12, 30, 0))
    table = [
        # (what, arguments, TZ, expected stdout, expected seconds set or None)
        ("-s full text", ["-s", "2014.09.24-02:53"], "UTC0",
         "Wed Sep 24 02:53:00 UTC 2014\n", sept),
        ("operand form", ["092402532014.30"], "UTC0", "Wed Sep 24 02:53:30 UTC 2014\n", sept + 30),
        ("operand with format after it", ["092402532014", "+%s"], "UTC0",
         "Wed Sep 24 02:53:00 UTC 2014\n", sept),
        ("-s local zone", ["-s", "2014.09.24-02:53", "+%H:%M %Z"], "EST5", "02:53 EST\n",
         sept + 5 * 3600),
        ("-u -s is UTC", ["-u", "-s", "2014.09.24-02:53", "+%H:%M %Z"], "EST5",
         "02:53 UTC\n", sept),
        ("-s clock today", ["-s", "12:30", "+%H:%M:%S"], "UTC0", "12:30:00\n", half_past),
        ("-d never sets", ["-d", "2014.09.24-02:53", "+%Y"], "UTC0", "2014\n", None),
        ("format first never sets", ["+%Y", "092402532014"], "UTC0", None, None),
    ]
    for what, args, tz, want_out, want_sec in table:
        r, calls = run(args, tz)
        sets = [c for c in calls if c != "loaded"]
        check(f"shim {what}: status", r.returncode == 0, repr(r))
        if want_out is not None:
            check(f"shim {what}: stdout", r.stdout == want_out, repr(r.stdout))
        check(f"shim {what}: no message", r.stderr == "", repr(r.stderr))
        want_calls = [] if want_sec is None else [f"clock_settime clock=0 sec={want_sec} nsec=0"]
        check(f"shim {what}: calls", sets == want_calls, repr(sets))

    # A refused call is reported, the time still printed, and the status is 1.
    r, calls = run(["-s", "2014.09.24-02:53", "+%Y"], errno_value=1)
    check("shim refused: status 1", r.returncode == 1, repr(r))
    check("shim refused: message",
          r.stderr == "date: cannot set date: Operation not permitted\n", repr(r.stderr))
    check("shim refused: output", r.stdout == "2014\n", repr(r.stdout))
    # An invalid text dies before any call.
    r, calls = run(["-s", "12"])
    check("shim invalid: status 1", r.returncode == 1, repr(r))
    check("shim invalid: no call", [c for c in calls if c != "loaded"] == [], repr(calls))
    check("shim invalid: message", r.stderr == "date: invalid date `12'\n", repr(r.stderr))
    return True


def main():
    if not BIN:
        print("SKIP: ZX_BIN is not set")
        return 77
    if subprocess.run(["unshare", "--user", "--map-root-user", "true"]).returncode != 0:
        print("SKIP: no user namespaces")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        if not shim_cases(tmp):
            return 77
    if failures:
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
