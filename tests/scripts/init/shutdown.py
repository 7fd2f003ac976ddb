#!/usr/bin/env python3
# label: namespace
"""Halt, reboot and the codes init gives the kernel: each shutdown ends the box's PID
namespace the way the kernel ends it (halt: SIGINT, reboot: SIGHUP, as the parent sees
it); reboot [-d] and init -q find our init by name inside the box; the recording build
shows the reboot codes (Ctrl-Alt-Del off at start, on in the sequence, then the final
one), and init goes on when the kernel refuses them. linuxrc is the same init."""

import signal
import time

import nsbox
import _initbox as ib

ib.require()
t = ib.Failures()
REBOOT, INIT = ib.link("reboot"), ib.link("init")
SEQUENCE = ["\rThe system is going down NOW !!\r\n", "\rSending SIGTERM to all processes.\r\n",
            "\rSending SIGKILL to all processes.\r\n"]
BASE = "::sysinit:/bin/echo booted\n::respawn:/bin/sleep 1000\n::shutdown:/bin/echo shutdown-entry\n"


def expect_sequence(b, final):
    for msg in ["shutdown-entry\r\n"] + SEQUENCE + [final]:
        b.expect(msg, timeout=15)


def halt_by_sigusr1():
    with ib.InitBox(BASE) as b:
        b.expect("booted\r\n")
        b.signal(signal.SIGUSR1)
        expect_sequence(b, "\rThe system is halted. Press Reset or turn off power\r\n")
        rc = b.wait_exit()
        t.check("halt ends the namespace with SIGINT", rc == -signal.SIGINT, rc)


def reboot_by_sigterm_and_reload_by_q():
    table = BASE + f"::once:{INIT} -q\n"
    with ib.InitBox(table) as b:
        b.expect("booted\r\n")
        if not ib.emulated():   # under qemu the process is named after the emulator
            b.wait_log(r"^init: \rReloading /etc/inittab$")
        b.signal(signal.SIGTERM)
        expect_sequence(b, "\rPlease stand by while rebooting the system.\r\n")
        rc = b.wait_exit()
        t.check("reboot ends the namespace with SIGHUP", rc == -signal.SIGHUP, rc)


def reboot_applet(delay, least, most):
    table = BASE + f"::once:{REBOOT} -d {delay}\n"
    with ib.InitBox(table) as b:
        b.expect("booted\r\n")
        start = time.monotonic()
        b.expect("shutdown-entry\r\n", timeout=15)
        took = time.monotonic() - start
        t.check(f"reboot -d {delay} waits {least} to {most} s", least <= took <= most, took)
        b.expect("\rPlease stand by while rebooting the system.\r\n", timeout=15)
        rc = b.wait_exit()
        t.check(f"reboot -d {delay}: SIGHUP", rc == -signal.SIGHUP, rc)


def no_init_to_signal():
    # PID 1 of this box is a shell: there is no init and no linuxrc to signal
    with nsbox.Box() as box:
        r = box.run(["/bin/sh", "-c", f"{REBOOT}; echo rc=$?; {INIT} -q; echo rc=$?"],
                    capture_output=True, env=ib.ENV)
        t.check("reboot without init", r.stdout == "rc=1\nrc=1\n" and r.stderr ==
                "reboot: no process killed\ninit: no process killed\n", repr(r))


def record_codes(result):
    env = {"ZX_RECORD_RESULT_REBOOT": result} if result else {}
    with ib.InitBox(BASE, record=True, env=env) as b:
        b.expect("booted\r\n")
        t.check(f"{result}: Ctrl-Alt-Del off at start",
                b.records() == ["reboot 0x0"], b.records())
        b.signal(signal.SIGUSR2)
        expect_sequence(b, "\rThe system is halted. Press Reset or turn off power\r\n")
        end = time.monotonic() + 5
        while len(b.records()) < 3 and time.monotonic() < end:
            time.sleep(0.05)
        t.check(f"{result}: codes", b.records() ==
                ["reboot 0x0", "reboot 0x89abcdef", "reboot 0x4321fedc"], b.records())
        time.sleep(0.5)
        t.check(f"{result}: init stays when the power-off does nothing",
                b.proc.poll() is None and b.pid1() is not None)


def linuxrc_is_init():
    with ib.InitBox(BASE, record=True, command=[ib.link("linuxrc", True)]) as b:
        b.expect("\rinit started:  Zentrix v1.00 (2014.09.24-02:53+0000) multi-call binary\r\n")
        b.expect("booted\r\n")
        b.signal(signal.SIGTERM)
        expect_sequence(b, "\rPlease stand by while rebooting the system.\r\n")
        end = time.monotonic() + 5
        while len(b.records()) < 3 and time.monotonic() < end:
            time.sleep(0.05)
        t.check("linuxrc reboots", b.records()[-1:] == ["reboot 0x1234567"], b.records())



# Each box waits through its own shutdown sequence (four seconds): they run side by side.
jobs = [("halt", halt_by_sigusr1), ("reboot and -q", reboot_by_sigterm_and_reload_by_q),
        ("linuxrc", linuxrc_is_init), ("no init", no_init_to_signal)]
jobs += [(f"record {r}", record_codes, r) for r in (None, "EINVAL", "EPERM")]
if ib.emulated():
    print("note: reboot and init -q find init by its process name, which under qemu-user is "
          "the emulator's: those cases are left out here")
else:
    # The clock starts when the test has read "booted", which may be a little after the
    # delay began: a second's delay shows as at least 0.8 s, none as about 0.
    jobs += [(f"reboot -d {d}", reboot_applet, d, lo, hi)
             for d, lo, hi in (("1", 0.8, 6.0), ("-3", 0.0, 2.5))]
ib.run_side_by_side(t, jobs)
t.finish()
