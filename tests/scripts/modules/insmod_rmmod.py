#!/usr/bin/env python3
# label: namespace
"""insmod and rmmod against the recording build: what reaches the kernel's module calls
(image size and first bytes, the parameter text, the unload name and flags), what each
refusal prints, and bad input that must stop before any call."""

import os

import _modns

world = _modns.enter()
t = _modns.Checker()

IMAGE = bytes(range(0x7f, 0x7f + 40)) * 3   # 120 bytes
HEAD = IMAGE[:16].hex()
mod = world.path("fixture.ko")
with open(mod, "wb") as f:
    f.write(IMAGE)


def init_line(params, length=len(IMAGE), head=HEAD):
    return f'init_module len={length} head={head} params_len={len(params)} params="{params}"'


# --- insmod: the parameter text --------------------------------------------------------
for what, args, text in [
    ("no parameters", [], ""),
    ("one parameter", ["debug=1"], "debug=1 "),
    ("in order, each followed by a blank", ["a=1", "b=2", "c"], "a=1 b=2 c "),
    ("a blank puts the argument between quotes", ["name=x y", "z=1"], '"name=x y" z=1 '),
    ("so does a tab", ["a=x\ty"], '"a=x\ty" '),
    ("an argument with its own quotes goes as it is", ['name="x y"'], 'name="x y" '),
    ("shell characters are plain text", ["cmd=$(reboot);`id`|&>x", "q='\"'"],
     "cmd=$(reboot);`id`|&>x q='\"' "),
    ("an empty argument", [""], " "),
]:
    t.expect(f"insmod {what}", world.run("insmod", mod, *args), stdout="", stderr="",
             records=[init_line(text)], world=world)

# A parameter text far longer than any fixed buffer reaches the call whole.
big = "p=" + "x" * 100000
r = world.run("insmod", mod, big)
rec = world.records()
t.check("long parameters: status", r.returncode == 0, repr(r))
t.check("long parameters: one call, the text whole", len(rec) == 1 and
        rec[0].startswith(f'init_module len={len(IMAGE)} head={HEAD} params_len={len(big) + 1} '
                          'params="p=xxx'), repr(rec)[:200])

# The file name is the first argument, whatever it looks like: -f is a file.
t.expect("insmod -f tries a file named -f", world.run("insmod", "-f", mod), stdout="",
         stderr="insmod: cannot open module `-f': No such file or directory\n", status=1,
         records=[], world=world)

# Compressed module files of today's trees go to the kernel as they are.
xz = world.path("e1000e.ko.xz")
with open(xz, "wb") as f:
    f.write(b"\xfd7zXZ\x00\x00\x04")
t.expect("a .ko.xz file", world.run("insmod", xz), stderr="",
         records=[init_line("", 8, "fd377a585a000004")], world=world)

# --- insmod: bad files -------------------------------------------------------------------
empty = world.path("empty.ko")
open(empty, "w").close()
os.makedirs(world.path("dir.ko"), exist_ok=True)
for what, args, err in [
    ("no argument", [], None),
    ("a missing file", [world.path("missing.ko")],
     f"insmod: cannot open module `{world.path('missing.ko')}': No such file or directory\n"),
    ("an empty file", [empty], f"insmod: cannot mmap `{empty}': Invalid argument\n"),
    ("a directory", [world.path("dir.ko")],
     f"insmod: cannot mmap `{world.path('dir.ko')}': No such device\n"),
]:
    r = world.run("insmod", *args)
    if err is None:
        t.check(f"insmod {what}: usage", r.returncode == 1 and
                b"Usage: insmod [OPTION]... MODULE [symbol=value]..." in r.stderr, repr(r))
        t.check(f"insmod {what}: no call", world.records() == [], "")
        continue
    t.expect(f"insmod {what}", r, stdout="", stderr=err, status=1, records=[], world=world)
# A file its user may not read (root reads any file: the run is as nobody).
secret = world.path("secret.ko")
with open(secret, "wb") as f:
    f.write(IMAGE)
os.chmod(secret, 0)
t.expect("insmod of an unreadable file", world.run("insmod", secret, as_nobody=True), stdout="",
         stderr=f"insmod: cannot open module `{secret}': Permission denied\n", status=1,
         records=[], world=world)

# --- insmod: the kernel's refusals --------------------------------------------------------
for errno_name, text in [
    ("ENOENT", "Unknown symbol in module (-1): No such file or directory"),
    ("ESRCH", "Module has wrong symbol version (-1): No such process"),
    ("ENOEXEC", "Invalid module format (-1): Exec format error"),
    ("EINVAL", "Invalid parameters (-1): Invalid argument"),
    ("EEXIST", "File exists (-1): File exists"),
    ("ENOSYS", "Function not implemented (-1): Function not implemented"),
]:
    r = world.run("insmod", mod, "a=1", env={"ZX_RECORD_RESULT_INIT_MODULE": errno_name})
    t.expect(f"insmod refused with {errno_name}", r, stdout="",
             stderr=f"insmod: cannot insert `{mod}': {text}\n", status=1,
             records=[init_line("a=1 ")], world=world)

# --- rmmod: names and flags ---------------------------------------------------------------
LONG = "m" * 200
for what, args, names, flags in [
    ("a path loses its directory, its ending, and '-' becomes '_'",
     ["/lib/modules/x/kernel/drivers/usb-storage.ko"], ["usb_storage"], "O_NONBLOCK|O_EXCL"),
    ("the name ends at its first dot", ["e1000e.ko.xz", "nf_nat.o"], ["e1000e", "nf_nat"],
     "O_NONBLOCK|O_EXCL"),
    ("-f forces the unload", ["-f", "ppp-generic"], ["ppp_generic"], "O_NONBLOCK|O_EXCL|O_TRUNC"),
    ("-w waits for the users to go", ["-w", "ppp"], ["ppp"], "O_EXCL"),
    ("-f and -w together", ["-fw", "a", "b"], ["a", "b"], "O_EXCL|O_TRUNC"),
    ("names that look like shell", ["x;reboot", "$(id)"], ["x;reboot", "$(id)"],
     "O_NONBLOCK|O_EXCL"),
]:
    want = [f'delete_module name="{n}" flags={flags}' for n in names]
    t.expect(f"rmmod: {what}", world.run("rmmod", *args), stdout="", stderr="", records=want,
             world=world)

# A name longer than the kernel keeps would be cut there and could name another module:
# it is refused before the call, and the next name still goes.
r = world.run("rmmod", LONG, "ok")
t.expect("rmmod of an over-long name", r, stdout="",
         stderr=f"rmmod: {LONG}: File name too long\n", status=1,
         records=['delete_module name="ok" flags=O_NONBLOCK|O_EXCL'], world=world)

# A refusal is reported per module, the status becomes 1 and the next one follows.
r = world.run("rmmod", "busy", "other", env={"ZX_RECORD_RESULT_DELETE_MODULE": "EBUSY"})
t.expect("rmmod refused", r, stdout="",
         stderr="rmmod: busy: Device or resource busy\nrmmod: other: Device or resource busy\n",
         status=1, records=['delete_module name="busy" flags=O_NONBLOCK|O_EXCL',
                            'delete_module name="other" flags=O_NONBLOCK|O_EXCL'], world=world)

# -a: one call without a name; EFAULT (no such request) is no failure, others are.
for what, result, stderr, status in [
    ("accepted", "0", "", 0),
    ("EFAULT", "EFAULT", "", 0),
    ("EPERM", "EPERM", "rmmod: rmmod: Operation not permitted\n", 1),
]:
    r = world.run("rmmod", "-a", "ignored", env={"ZX_RECORD_RESULT_DELETE_MODULE": result})
    t.expect(f"rmmod -a {what}", r, stdout="", stderr=stderr, status=status,
             records=["delete_module name=(null) flags=O_NONBLOCK|O_EXCL"], world=world)

for what, args in [("no module", []), ("an unknown option", ["-x", "foo"])]:
    r = world.run("rmmod", *args)
    t.check(f"rmmod {what}: usage", r.returncode == 1 and
            b"Usage: rmmod [OPTION]... [MODULE]..." in r.stderr, repr(r))
    t.check(f"rmmod {what}: no call", world.records() == [], "")
t.finish()
