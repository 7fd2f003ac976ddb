#!/usr/bin/env python3
# label: namespace
"""modprobe on module trees of today's kernels (relative paths in modules.dep, files
ending .ko, .ko.xz, .ko.zst and .ko.gz), with a private /proc/modules, /lib/modules and
/etc: the run list (dependencies loaded first, removed last), what each insmod and rmmod
it runs gives the kernel, -n and -v, the configuration's aliases and options, and bad
input: cycles, unknown names and lines, shell characters in paths and options."""

import os
import time

import _modns

world = _modns.enter()
t = _modns.Checker()
R = world.release
D = f"/lib/modules/{R}"

DEP = """\
kernel/drivers/usb/storage/usb-storage.ko.xz: kernel/drivers/scsi/scsi_mod.ko.xz kernel/drivers/usb/core/usbcore.ko.zst
kernel/drivers/scsi/scsi_mod.ko.xz:
kernel/drivers/usb/core/usbcore.ko.zst: kernel/drivers/usb/common/usb-common.ko.gz
kernel/drivers/usb/common/usb-common.ko.gz:
kernel/net/ppp/ppp_deflate.ko: kernel/net/ppp/ppp_generic.ko kernel/lib/zlib_deflate.ko \\
	kernel/lib/zlib_inflate.ko
kernel/net/ppp/ppp_generic.ko: kernel/net/ppp/slhc.ko
kernel/net/ppp/slhc.ko:
kernel/lib/zlib_deflate.ko: kernel/net/ppp/slhc.ko
kernel/lib/zlib_inflate.ko:
this line has no colon and is skipped
kernel/cycle/cyc-a.ko: kernel/cycle/cyc-b.ko
kernel/cycle/cyc-b.ko: kernel/cycle/cyc-a.ko
kernel/odd$(>zm-pwned);`>zm-pwned3`'q"&.ko:
"""


def module_files(dep_text, base=""):
    files = {}
    for line in dep_text.splitlines():
        if ":" not in line:
            continue
        path = line.split(":")[0].strip()
        name = os.path.basename(path)
        files[os.path.join(base, path.lstrip("/"))] = name.encode()[:16].ljust(16, b".")
    return files


def setup(dep=DEP, release=R, conf=None, proc=""):
    world.clear_tree()
    world.tree(release, {"modules.dep": dep, **module_files(dep)})
    world.conf("modprobe.conf", conf)
    world.proc_modules(proc)
    world.records()


def loads(records):
    """(file name, parameter text) of each init_module record, in order."""
    out = []
    for line in records:
        if not line.startswith("init_module "):
            out.append(("?", line))
            continue
        head = line.split(" head=")[1].split(" ")[0]
        params = line.split(' params="', 1)[1][:-1]
        out.append((bytes.fromhex(head).rstrip(b".").decode(), params))
        full = int(line.split(" params_len=")[1].split(" ")[0])
        if full > len(params):
            out[-1] = (out[-1][0], params + f"...({full})")
    return out


def expect_loads(what, r, want, stdout="", stderr="", status=0):
    t.expect(what, r, stdout=stdout, stderr=stderr, status=status)
    got = loads(world.records())
    want = [(name[:16], params) for name, params in want]
    t.check(f"{what}: loads", got == want, f"expected {want!r}, got {got!r}")


def insmod_line(path, options=""):
    return f"insmod    {path} {options}\n"


USB = [("usb-common.ko.gz", ""), ("usbcore.ko.zst", ""), ("scsi_mod.ko.xz", ""),
       ("usb-storage.ko.xz", "")]
USB_PATHS = [f"{D}/kernel/drivers/usb/common/usb-common.ko.gz",
             f"{D}/kernel/drivers/usb/core/usbcore.ko.zst",
             f"{D}/kernel/drivers/scsi/scsi_mod.ko.xz",
             f"{D}/kernel/drivers/usb/storage/usb-storage.ko.xz"]

# --- loading: the run list ---------------------------------------------------------------
setup()
expect_loads("-n -v shows the commands, dependencies first, and runs none",
             world.run("modprobe", "-n", "-v", "usb-storage"), [],
             stdout="".join(insmod_line(p) for p in USB_PATHS))
expect_loads("load with dependencies", world.run("modprobe", "usb-storage"), USB)
expect_loads("-v shows and runs", world.run("modprobe", "-v", "usb-storage"), USB,
             stdout="".join(insmod_line(p) for p in USB_PATHS))
# A module the kernel lists ('-' and '_' are the same to it) gets no command.
setup(proc="usb_common 16384 1 usbcore, Live 0xc0000000\nscsi_mod 200000 0 - Live 0xc0100000\n")
expect_loads("loaded modules are skipped", world.run("modprobe", "-v", "usb-storage"),
             [USB[1], USB[3]], stdout=insmod_line(USB_PATHS[1]) + insmod_line(USB_PATHS[3]))
setup(proc="".join(f"{n} 1 0 - Live 0x0\n" for n in
                   ["usb_storage", "usbcore", "scsi_mod", "usb_common"]))
expect_loads("all loaded: nothing runs, success", world.run("modprobe", "-v", "usb-storage"), [])

# A /proc/modules line longer than the line buffer (a module with many users): the rest
# of it is no line of its own, so the "slhc" inside it is no loaded module, while the
# line after it is read as it is.
first = "big 1 9 " + "u" * (4095 - 8) + "slhc 1 0 - Live 0x0\n"
setup(proc=first + "zlib_inflate 1 0 - Live 0x0\n")
expect_loads("a long /proc/modules line", world.run("modprobe", "-v", "slhc"), [("slhc.ko", "")],
             stdout=insmod_line(f"{D}/kernel/net/ppp/slhc.ko"))
expect_loads("the line after a long one", world.run("modprobe", "-v", "zlib_inflate"), [])

# A dependency shared by two others is loaded before both; a continuation line adds to
# the same entry.
setup()
expect_loads("shared dependency and continuation line", world.run("modprobe", "ppp_deflate"),
             [("zlib_inflate.ko", ""), ("slhc.ko", ""), ("zlib_deflate.ko", ""),
              ("ppp_generic.ko", ""), ("ppp_deflate.ko", "")])
# The command line's options, one argument each, replace the configuration's.
setup(conf="options ppp_generic mru=296\n")
expect_loads("command-line options", world.run("modprobe", "-v", "ppp_generic", "mru=1500",
                                                 "name=a b"),
             [("slhc.ko", ""), ("ppp_generic.ko", 'mru=1500 "name=a b" ')],
             stdout=insmod_line(f"{D}/kernel/net/ppp/slhc.ko") +
             insmod_line(f"{D}/kernel/net/ppp/ppp_generic.ko", "mru=1500 name=a b "))
# insmod is our own applet, whatever PATH holds (an emulated build, which cannot start
# itself again, takes the name from PATH: there the test's PATH holds only our links).
if not world.emulator:
    other = world.path("other-bin")
    os.makedirs(other, exist_ok=True)
    with open(os.path.join(other, "insmod"), "w") as f:
        f.write(f"#!/bin/sh\n: > {world.path('zm-other-insmod')}\n")
    os.chmod(os.path.join(other, "insmod"), 0o755)
    expect_loads("our own insmod, not PATH's", world.run("modprobe", "slhc",
                                                         env={"PATH": other}), [("slhc.ko", "")])
    t.check("PATH's insmod did not run", not os.path.exists(world.path("zm-other-insmod")), "")
# -k, -q and -s show in -v's text; our insmod takes no options, so it is not given them.
expect_loads("-k -q -s", world.run("modprobe", "-k", "-q", "-s", "-v", "slhc"), [("slhc.ko", "")],
             stdout=f"insmod -s -k -q {D}/kernel/net/ppp/slhc.ko \n")

# The status is the last command's: a dependency that fails does not fail the load,
# the module asked for does.
setup()
os.unlink(f"{D}/kernel/drivers/usb/common/usb-common.ko.gz")
expect_loads("a failing dependency", world.run("modprobe", "usb-storage"), USB[1:],
             stderr=f"insmod: cannot open module `{USB_PATHS[0]}': No such file or directory\n")
setup()
r = world.run("modprobe", "usb-storage", env={"ZX_RECORD_RESULT_INIT_MODULE": "ENOEXEC"})
expect_loads("the module itself fails", r, USB, status=1, stderr="".join(
    f"insmod: cannot insert `{p}': Invalid module format (-1): Exec format error\n"
    for p in USB_PATHS) + "modprobe: failed to load module usb-storage\n")

# --- the configuration file ---------------------------------------------------------------
CONF = """\
# aliases and options, with lines of other kinds
alias ppp-compress-26 ppp_deflate
alias ppp-compress-21 bsd_comp
alias eth0 off
alias wlan0 null
alias usb-sto usb-storage
alias sto usb-sto
alias loop-a loop-b
alias loop-b loop-a
alias
options ppp_deflate window=15 "name=x y" level=9   # a comment after the options
options usb-sto quirks=1
options nosuch x=1
install ppp_generic /bin/true
blacklist slhc
this is no statement at all
   alias ppp-compress-24 ppp_deflate
"""
setup(conf=CONF)
ppp = [("zlib_inflate.ko", ""), ("slhc.ko", ""), ("zlib_deflate.ko", ""), ("ppp_generic.ko", "")]
expect_loads("an alias with the options of its target",
             world.run("modprobe", "-v", "ppp-compress-26"),
             ppp + [("ppp_deflate.ko", 'window=15 "name=x y" level=9 ')],
             stdout="".join(insmod_line(f"{D}/kernel/{p}") for p in
                            ["lib/zlib_inflate.ko", "net/ppp/slhc.ko", "lib/zlib_deflate.ko",
                             "net/ppp/ppp_generic.ko"]) +
             insmod_line(f"{D}/kernel/net/ppp/ppp_deflate.ko", 'window=15 "name=x y" level=9'))
expect_loads("an indented alias", world.run("modprobe", "ppp-compress-24"),
             ppp + [("ppp_deflate.ko", 'window=15 "name=x y" level=9 ')])
# An alias's own options win over its target's, through a chain of aliases too.
expect_loads("alias options through a chain", world.run("modprobe", "sto"),
             USB[:3] + [("usb-storage.ko.xz", "quirks=1 ")])
for what, name, stderr in [
    ("alias to off", "eth0", "modprobe: failed to load module eth0\n"),
    ("alias to null", "wlan0", "modprobe: failed to load module wlan0\n"),
    ("alias to a module modules.dep lacks", "ppp-compress-21",
     "modprobe: failed to load module ppp-compress-21\n"),
    ("alias cycle", "loop-a", "modprobe: module loop-a not found.\n"
                              "modprobe: failed to load module loop-a\n"),
    ("unknown name", "nosuch", "modprobe: module nosuch not found.\n"
                               "modprobe: failed to load module nosuch\n"),
    ("a configuration keyword is no module", "install", "modprobe: module install not found.\n"
                                                        "modprobe: failed to load module install\n"),
]:
    expect_loads(what, world.run("modprobe", name), [], stderr=stderr, status=1)
# The first configuration file that exists is the one read.
setup(conf=None)
world.conf("modules.conf", "alias net-pf-99 slhc\n")
world.conf("conf.modules", "alias net-pf-98 slhc\n")
expect_loads("modules.conf when modprobe.conf is missing", world.run("modprobe", "net-pf-99"),
             [("slhc.ko", "")])
expect_loads("only the first file", world.run("modprobe", "net-pf-98"), [], status=1,
             stderr="modprobe: module net-pf-98 not found.\n"
                    "modprobe: failed to load module net-pf-98\n")
world.conf("modules.conf", None)
world.conf("conf.modules", None)

# --- bad input: cycles, bounds, shell characters ----------------------------------------------
setup()
expect_loads("a dependency cycle", world.run("modprobe", "cyc-a"),
             [("cyc-b.ko", ""), ("cyc-a.ko", "")], stderr="modprobe: module cyc-a not found.\n")
# A chain deeper than any real tree, and a lattice whose walk would never end.
chain = "".join(f"kernel/c/c{i}.ko: kernel/c/c{i + 1}.ko\n" for i in range(300)) + "kernel/c/c300.ko:\n"
lattice = "".join(f"kernel/l/l{i}.ko: kernel/l/m{i}.ko kernel/l/n{i}.ko\n"
                  f"kernel/l/m{i}.ko: kernel/l/l{i + 1}.ko\nkernel/l/n{i}.ko: kernel/l/l{i + 1}.ko\n"
                  for i in range(40)) + "kernel/l/l40.ko:\n"
for what, dep, name in [("deep chain", chain, "c0"), ("lattice", lattice, "l0")]:
    setup(dep=dep)
    start = time.monotonic()
    r = world.run("modprobe", "-n", name, timeout=60)
    took = time.monotonic() - start
    err = r.stderr.decode()
    t.check(f"{what}: stops with a message", r.returncode == 0 and
            err.startswith("modprobe: module ") and err.endswith(" not found.\n") and
            err.count("\n") == 1, repr(r)[:300])
    t.check(f"{what}: bounded", took < 30, f"{took:.1f} s")
    t.check(f"{what}: no call", world.records() == [], "")

# Over-long names and option texts: no fixed buffer is overrun; -v's line stops at 4095
# characters, the arguments insmod gets do not.
setup()
long_name = "n" * 5000
expect_loads("an over-long name", world.run("modprobe", long_name), [], status=1,
             stderr=f"modprobe: module {long_name} not found.\n"
                    f"modprobe: failed to load module {long_name}\n")
r = world.run("modprobe", "-v", "slhc", "p=" + "v" * 6000)
t.check("an over-long option: -v line cut", r.returncode == 0 and
        r.stdout == (insmod_line(f"{D}/kernel/net/ppp/slhc.ko", "p=" + "v" * 6000)[:4095] + "\n").encode(),
        repr(r)[:200])
got = loads(world.records())
t.check("an over-long option: given whole", len(got) == 1 and got[0][1].startswith("p=vvvv") and
        got[0][1].endswith("...(6003)"), repr(got)[:200])

# Paths and options with shell characters reach insmod and the kernel as they are.
setup(conf="options odd$(>zm-pwned);`>zm-pwned3`'q\"& x=$(touch zm-pwned2)|y;z `id` 'a b'\n")
odd = "odd$(>zm-pwned);`>zm-pwned3`'q\"&"
expect_loads("shell characters", world.run("modprobe", "-v", odd),
             [(f"{odd}.ko", "x=$(touch zm-pwned2)|y;z `id` 'a b' ")],
             stdout=insmod_line(f"{D}/kernel/{odd}.ko", "x=$(touch zm-pwned2)|y;z `id` 'a b'"))
for f in ["zm-pwned", "zm-pwned2", "zm-pwned3"]:
    t.check(f"nothing ran: {f}", not os.path.exists(world.path(f)) and not os.path.exists(f), "")
setup()
expect_loads("shell characters in command-line options",
             world.run("modprobe", "slhc", "a=;reboot", "b=$(id)"),
             [("slhc.ko", "a=;reboot b=$(id) ")])

# --- removing ---------------------------------------------------------------------------------
LOADED = "".join(f"{n} 1 0 - Live 0x0\n" for n in ["usb_storage", "scsi_mod", "usbcore"])


def unloads(records):
    return [l.split('"')[1] for l in records]


for what, args, env, stdout, stderr, status, want in [
    ("-r removes the module first, then what it needs (only what is loaded)",
     ["-r", "-v", "usb-storage"], {}, "rmmod  usb-storage\nrmmod  scsi_mod\nrmmod  usbcore\n", "",
     0, ["usb_storage", "scsi_mod", "usbcore"]),
    ("-r -n runs nothing", ["-r", "-n", "-v", "usb-storage"], {},
     "rmmod  usb-storage\nrmmod  scsi_mod\nrmmod  usbcore\n", "", 0, []),
    ("-r of a module not loaded", ["-r", "ppp_generic"], {}, "", "", 0, []),
    ("-r without a module does nothing", ["-r"], {}, "", "", 0, []),
    ("-r of unknown names goes on", ["-r", "nosuch", "usb-storage", "eth0"], {}, "",
     "modprobe: module nosuch not found.\nmodprobe: failed to remove module nosuch\n"
     "modprobe: failed to remove module eth0\n", 1, ["usb_storage", "scsi_mod", "usbcore"]),
    # The status is that of the module asked for, not of a dependency still in use.
    ("-r when the module is busy", ["-r", "usb-storage"],
     {"ZX_RECORD_RESULT_DELETE_MODULE": "EBUSY"}, "",
     "rmmod: usb-storage: Device or resource busy\nrmmod: scsi_mod: Device or resource busy\n"
     "rmmod: usbcore: Device or resource busy\nmodprobe: failed to remove module usb-storage\n",
     1, ["usb_storage", "scsi_mod", "usbcore"]),
]:
    setup(conf=CONF, proc=LOADED)
    r = world.run("modprobe", *args, env=env)
    t.expect(what, r, stdout=stdout, stderr=stderr, status=status)
    got = unloads(world.records())
    t.check(f"{what}: unloads", got == want, f"expected {want!r}, got {got!r}")
# A module whose name starts with '-' is a name to rmmod, not an option.
setup(dep="kernel/-w.ko:\n", proc="_w 1 0 - Live 0x0\n")
r = world.run("modprobe", "-r", "-v", "--", "-w")
t.expect("-r of a name that starts with '-'", r, stdout="rmmod  -w\n", stderr="", status=0)
t.check("-r of a name that starts with '-': unloads", unloads(world.records()) == ["_w"], "")
setup(proc=None)
t.expect("-r without a module and without /proc/modules", world.run("modprobe", "-r"),
         stdout="", stderr="", status=0, records=[], world=world)

# --- options and files -------------------------------------------------------------------------
setup()
for what, args, stderr, status in [
    ("-c ends at once", ["-c", "nosuch"], "", 0),
    ("-l ends at once", ["-l"], "", 0),
    ("-t is refused", ["-t", "net", "x"], "modprobe: -t and -C not supported\n", 1),
    ("-C is refused", ["-C", "/etc/x.conf", "x"], "modprobe: -t and -C not supported\n", 1),
    ("no module", [], "modprobe: No module or pattern provided\n\n", 1),
    ("-a and -d are ignored", ["-a", "-d", "-n", "slhc"], "", 0),
]:
    t.expect(what, world.run("modprobe", *args), stdout="", stderr=stderr, status=status,
             records=[], world=world)
for args in [["-V"], ["-x", "slhc"]]:
    r = world.run("modprobe", *args)
    t.check(f"{args[0]}: usage", r.returncode == 1 and
            b"Usage: modprobe [-knqrsv] [MODULE ...]" in r.stderr, repr(r))

world.clear_tree()
t.expect("no modules.dep", world.run("modprobe", "slhc"), stdout="",
         stderr="modprobe: could not parse modules.dep\n\n", status=1)
# The file shared by all releases, with the absolute paths of older trees.
old = "/lib/modules/old/slhc.o: /lib/modules/old/crc.o\n/lib/modules/old/crc.o:\n"
world.tree("", {"modules.dep": old, "old/slhc.o": b"slhc.o", "old/crc.o": b"crc.o"})
expect_loads("/lib/modules/modules.dep", world.run("modprobe", "-v", "slhc"),
             [("crc.o", ""), ("slhc.o", "")],
             stdout=insmod_line("/lib/modules/old/crc.o") + insmod_line("/lib/modules/old/slhc.o"))

# A 2.6 kernel's own tree (the release comes from the UNAME26 personality, or the
# emulator's -r): names lose .ko.
R26 = world.release_26()
setup(dep="kernel/a.ko: kernel/b.ko\nkernel/b.ko:\n", release=R26)
expect_loads("2.6 release", world.run("modprobe", "a", release="2.6"),
             [("b.ko", ""), ("a.ko", "")])
if world.emulator:
    # A 2.4 kernel keeps the .ko in the names (only the emulator can fake that release).
    setup(dep="kernel/a.ko: kernel/b.ko\nkernel/b.ko:\n", release="2.4.20")
    expect_loads("2.4 release", world.run("modprobe", "a.ko", release="2.4.20"),
                 [("b.ko", ""), ("a.ko", "")])
    expect_loads("2.4 release: no name without .ko", world.run("modprobe", "a", release="2.4.20"),
                 [], stderr="modprobe: module a not found.\nmodprobe: failed to load module a\n",
                 status=1)
t.finish()
