#!/usr/bin/env python3
# label: namespace
"""mount, umount and df on real kernel mounts, inside a private mount namespace and a
chrooted tmpfs root (fsroot.py): the table they read holds only the test's mounts, and
/etc/fstab and /etc/filesystems are the test's own. Nothing reaches the host's mounts."""

import os
import subprocess
import sys

import fsroot

root = fsroot.enter()
failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print(f"FAIL {what}: {detail}")


def expect(what, r, stdout=None, stderr="", status=0):
    if stdout is not None:
        check(f"{what}: stdout", r.stdout == stdout, f"expected {stdout!r}, got {r.stdout!r}")
    if stderr is not None:
        check(f"{what}: stderr", r.stderr == stderr, f"expected {stderr!r}, got {r.stderr!r}")
    check(f"{what}: status", r.returncode == status, f"expected {status}, got {r.returncode}")


def opts(inside):
    return root.options(inside) or []


def mount_tmpfs(inside, options="size=1m"):
    root.mkdir(inside)
    root.host("mount", "-t", "tmpfs", "-o", options, "tmpfs", root.path(inside))


# --- mount: listing ------------------------------------------------------------------
def listing():
    want = "".join(f"{dev} on {d} type {kind} ({o})\n" for dev, d, kind, o in root.table())
    expect("list all", root.run("mount"), stdout=want)
    want = "".join(f"{dev} on {d} type {kind} ({o})\n" for dev, d, kind, o in root.table()
                   if kind == "proc")
    expect("list -t proc", root.run("mount", "-t", "proc"), stdout=want)
    check("list -t proc has a line", want.count("\n") == 1, want)


def root_device_name():
    # A mount whose device reads "/dev/root" is shown under the block device node whose
    # number is the root's: a node made for the root tmpfs's device number.
    dev = os.stat(root.path("/")).st_dev
    root.host("mknod", root.path("/dev/zxrootdev"), "b", str(os.major(dev)), str(os.minor(dev)))
    root.mkdir("/mnt/rootname")
    root.host("mount", "-t", "tmpfs", "-o", "size=1m", "/dev/root", root.path("/mnt/rootname"))
    r = root.run("mount", "-t", "tmpfs")
    line = [l for l in r.stdout.splitlines() if " /mnt/rootname " in l]
    check("/dev/root shown as the real device",
          len(line) == 1 and line[0].startswith("/dev/zxrootdev on /mnt/rootname type tmpfs ("),
          r.stdout)
    r = root.run("df", "/mnt/rootname")
    check("df shows the real device", r.stdout.splitlines()[1:2] ==
          [f"{'/dev/zxrootdev':<21}{'1024':>9} {'0':>9} {'1024':>9}   0% /mnt/rootname"],
          repr(r))
    root.host("umount", root.path("/mnt/rootname"))
    os.unlink(root.path("/dev/zxrootdev"))


# --- mount: two operands, options, flags and data --------------------------------------
def two_operands():
    root.mkdir("/mnt/a", "/mnt/b", "/mnt/c", "/mnt/d", "/mnt/e", "/mnt/w")
    expect("tmpfs with data", root.run("mount", "-t", "tmpfs", "-o", "size=1m,mode=700",
                                       "tmpfs", "/mnt/a"), stdout="")
    o = opts("/mnt/a")
    check("tmpfs data reached the kernel", "size=1024k" in o and "mode=700" in o, o)
    # Table words become flags, the rest data: ro and noatime are flags, mode=755 data.
    expect("ro,noatime,mode=755", root.run("mount", "-t", "tmpfs", "-o", "ro,noatime,mode=755",
                                           "tmpfs", "/mnt/b"), stdout="")
    o = opts("/mnt/b")
    check("ro,noatime,mode=755 flags", "ro" in o and "noatime" in o and "mode=755" in o, o)
    # Option words are matched without regard to case; atime clears noatime.
    expect("NOATIME,atime", root.run("mount", "-t", "tmpfs", "-o", "NOATIME,atime,NOSUID",
                                     "tmpfs", "/mnt/c"), stdout="")
    o = opts("/mnt/c")
    check("atime clears noatime only", "noatime" not in o and "nosuid" in o and "rw" in o, o)
    expect("-r", root.run("mount", "-r", "-t", "tmpfs", "tmpfs", "/mnt/d"), stdout="")
    check("-r is read-only", "ro" in opts("/mnt/d"), opts("/mnt/d"))
    expect("-r -w", root.run("mount", "-r", "-w", "-t", "tmpfs", "tmpfs", "/mnt/w"), stdout="")
    check("-w after -r is read-write", "rw" in opts("/mnt/w"), opts("/mnt/w"))
    # A bind mount with the type left to auto: no /etc/filesystems, so the kernel's
    # device types are tried; the kernel ignores the type of a bind.
    with open(root.path("/mnt/a/file"), "w") as f:
        f.write("through the bind\n")
    expect("bind", root.run("mount", "-o", "bind", "/mnt/a", "/mnt/e"), stdout="")
    with open(root.path("/mnt/e/file")) as f:
        check("bind shows the same files", f.read() == "through the bind\n")
    # Remount read-only, then writing fails.
    expect("remount ro", root.run("mount", "-o", "remount,ro", "tmpfs", "/mnt/a"), stdout="")
    check("remounted read-only", "ro" in opts("/mnt/a"), opts("/mnt/a"))
    try:
        open(root.path("/mnt/a/new"), "w").close()
        check("write after remount ro fails", False, "the write worked")
    except OSError:
        pass
    # -f pretends: nothing mounted.
    root.mkdir("/mnt/fake")
    expect("-f pretends", root.run("mount", "-f", "-t", "tmpfs", "tmpfs", "/mnt/fake"),
           stdout="")
    check("-f mounted nothing", root.options("/mnt/fake") is None, root.table())
    # An unknown type fails with the kernel's reason.
    root.mkdir("/mnt/bad")
    expect("unknown type", root.run("mount", "-t", "nosuchfs", "none", "/mnt/bad"),
           stdout="", stderr="mount: Mounting none on /mnt/bad failed: No such device\n",
           status=1)
    # A missing directory.
    expect("missing directory", root.run("mount", "-t", "tmpfs", "tmpfs", "/mnt/nowhere"),
           stdout="",
           stderr="mount: Mounting tmpfs on /mnt/nowhere failed: No such file or directory\n",
           status=1)


def no_cap_mount():
    # Without the capability to mount, the kernel's EPERM ends the applet.
    root.mkdir("/mnt/noperm")
    import shutil
    if not shutil.which("setpriv"):
        print("SKIP mount without the capability: needs setpriv")
        return
    r = subprocess.run(["setpriv", "--bounding-set", "-sys_admin", "--inh-caps", "-sys_admin",
                        *root.command("mount", "-t", "tmpfs", "tmpfs", "/mnt/noperm")],
                       capture_output=True, text=True, timeout=60,
                       env={"PATH": "/bin", "LC_ALL": "C", "ASAN_OPTIONS": "detect_leaks=0"})
    expect("no capability", r, stdout="", stderr="mount: permission denied. (are you root?)\n",
           status=1)
    check("nothing mounted without the capability", root.options("/mnt/noperm") is None,
          root.table())


def auto_type_from_etc_filesystems():
    # /etc/filesystems: comments and unknown types are passed over, tmpfs mounts.
    root.write("/etc/filesystems", "# types to try\nnosuchfs\ntmpfs\n")
    root.mkdir("/mnt/auto")
    expect("auto from /etc/filesystems", root.run("mount", "tmpfs", "/mnt/auto"), stdout="")
    check("auto chose tmpfs", any(d == "/mnt/auto" and k == "tmpfs"
                                  for _, d, k, _ in root.table()), root.table())
    # Without "*" the kernel's list is not tried: nothing fits.
    root.write("/etc/filesystems", "nosuchfs\n")
    root.mkdir("/mnt/auto2")
    r = root.run("mount", "tmpfs", "/mnt/auto2")
    expect("auto, no type fits", r, stdout="",
           stderr="mount: Mounting tmpfs on /mnt/auto2 failed: No such device\n", status=1)
    os.unlink(root.path("/etc/filesystems"))


# --- mount: /etc/fstab ------------------------------------------------------------------
def fstab():
    root.mkdir("/mnt/f", "/mnt/g", "/mnt/h", "/mnt/all1", "/mnt/all2", "/mnt/noauto",
               "/mnt/sys")
    root.write("/etc/fstab",
               "# test table\n"
               "tmpfs /mnt/f tmpfs nosuid,nodev,size=2m 0 0\n"
               "tmpfs /mnt/g tmpfs nosuid,nodev 0 0\n"
               "tmpfs /mnt/h tmpfs ro 0 0\n")
    expect("one entry", root.run("mount", "/mnt/f"), stdout="")
    o = opts("/mnt/f")
    check("entry options applied", "nosuid" in o and "nodev" in o and "size=2048k" in o, o)
    # The command line's flags go on top of the entry's: nosuid and nodev stay.
    expect("entry plus -o noexec", root.run("mount", "-o", "noexec", "/mnt/g"), stdout="")
    o = opts("/mnt/g")
    check("nosuid, nodev kept, noexec added",
          "nosuid" in o and "nodev" in o and "noexec" in o, o)
    expect("entry ro, -w on top", root.run("mount", "-w", "/mnt/h"), stdout="")
    check("-w wins over the entry's ro", "rw" in opts("/mnt/h"), opts("/mnt/h"))
    expect("not in fstab", root.run("mount", "/mnt/unknown"), stdout="",
           stderr="Can't find /mnt/unknown in /etc/fstab\n", status=1)

    # mount -a: noauto and swap entries are passed over; an already-mounted sysfs
    # (EBUSY) is no complaint.
    root.host("mount", "-t", "sysfs", "sysfs", root.path("/mnt/sys"))
    root.write("/etc/fstab",
               "tmpfs /mnt/all1 tmpfs size=1m 0 0\n"
               "tmpfs /mnt/noauto tmpfs noauto 0 0\n"
               "/dev/null none swap sw 0 0\n"
               "sysfs /mnt/sys sysfs defaults 0 0\n"
               "tmpfs /mnt/all2 tmpfs nosuid,mode=711 0 0\n")
    expect("mount -a", root.run("mount", "-a"), stdout="")
    check("-a mounted all1", root.options("/mnt/all1") is not None, root.table())
    o = root.options("/mnt/all2") or []
    check("-a applied the entry options", "nosuid" in o and "mode=711" in o, o)
    check("-a passed over noauto", root.options("/mnt/noauto") is None, root.table())
    # Any entry that fails makes the status 1, also when a later one mounts.
    root.mkdir("/mnt/late")
    root.write("/etc/fstab", "tmpfs /mnt/all1 nosuchfs defaults 0 0\n"
                             "tmpfs /mnt/late tmpfs defaults 0 0\n")
    expect("mount -a, first fails", root.run("mount", "-a"), stdout="",
           stderr="mount: Mounting tmpfs on /mnt/all1 failed: No such device\n", status=1)
    check("-a went on after the failure", root.options("/mnt/late") is not None, root.table())
    root.write("/etc/fstab", "tmpfs /mnt/noauto tmpfs noauto 0 0\n")
    expect("mount -a, nothing tried", root.run("mount", "-a"), stdout="", status=1)
    os.unlink(root.path("/etc/fstab"))
    expect("no fstab", root.run("mount", "-a"), stdout="",
           stderr="mount: \nCannot read /etc/fstab: No such file or directory\n", status=1)


# --- umount ---------------------------------------------------------------------------
def umount():
    mount_tmpfs("/mnt/u1")
    mount_tmpfs("/mnt/u2")
    expect("umount one", root.run("umount", "/mnt/u1"), stdout="")
    check("u1 gone", root.options("/mnt/u1") is None, root.table())
    # By device: the name is a device in the table, so its directory is unmounted.
    open(root.path("/zxdev"), "w").close()
    root.mkdir("/mnt/bydev")
    root.host("mount", "-t", "tmpfs", "/zxdev", root.path("/mnt/bydev"))
    expect("umount by device", root.run("umount", "/zxdev"), stdout="")
    check("bydev gone", root.options("/mnt/bydev") is None, root.table())
    # Two names, one fails: 1; both fail: 2; each reported with the error text.
    root.mkdir("/mnt/plain")
    expect("one of two fails", root.run("umount", "/mnt/plain", "/mnt/u2"), stdout="",
           stderr="umount: /mnt/plain: Invalid argument\n", status=1)
    expect("both fail", root.run("umount", "/mnt/plain", "/mnt/missing"), stdout="",
           stderr="umount: /mnt/plain: Invalid argument\n"
                  "umount: /mnt/missing: No such file or directory\n", status=2)
    expect("no argument: usage", root.run("umount"), stdout="", stderr=None, status=1)
    expect("bad option: usage", root.run("umount", "-x", "/mnt"), stdout="", stderr=None,
           status=1)


def busy():
    mount_tmpfs("/mnt/busy")
    holder = subprocess.Popen(["sleep", "120"], cwd=root.path("/mnt/busy"))
    try:
        expect("busy", root.run("umount", "/mnt/busy"), stdout="",
               stderr="umount: /mnt/busy: Device or resource busy\n", status=1)
        # Forced unmount of a busy tmpfs still fails: the applet dies naming it.
        expect("busy -f", root.run("umount", "-f", "/mnt/busy"), stdout="",
               stderr="umount: forced umount of /mnt/busy failed!\n", status=1)
        check("still mounted after -f", root.options("/mnt/busy") is not None)
        # -r remounts it read-only and counts as success.
        expect("busy -r", root.run("umount", "-r", "/mnt/busy"), stdout="",
               stderr="umount: /mnt/busy busy - remounted read-only\n", status=0)
        check("remounted read-only", "ro" in opts("/mnt/busy"), opts("/mnt/busy"))
    finally:
        holder.kill()
        holder.wait()
    expect("no longer busy", root.run("umount", "/mnt/busy"), stdout="")


# --- df -------------------------------------------------------------------------------
def df_line(dev, inside, unit):
    st = os.statvfs(root.path(inside))
    used = st.f_blocks - st.f_bfree
    avail = st.f_bavail
    total = used + avail
    pct = (used * 100 + total // 2) // total if total else 0

    def size(n):
        return str((n * st.f_bsize + unit // 2) // unit) if n else "0"
    return f"{dev:<21}{size(st.f_blocks):>9} {size(used):>9} {size(avail):>9} {pct:>3}% {inside}\n"


HEADER = "Filesystem           {}      Used Available Use% Mounted on\n"


def df():
    mount_tmpfs("/mnt/q", "size=1m")
    with open(root.path("/mnt/q/half"), "wb") as f:
        f.write(b"\0" * 512 * 1024)
    expect("df one", root.run("df", "/mnt/q"),
           stdout=HEADER.format("1k-blocks") + "tmpfs                     1024       512       512  50% /mnt/q\n")
    expect("df -m", root.run("df", "-m", "/mnt/q"),
           stdout=HEADER.format("1M-blocks") + "tmpfs                        1         1         1  50% /mnt/q\n")
    expect("df -h", root.run("df", "-h", "/mnt/q"),
           stdout=HEADER.format("     Size") + "tmpfs                     1.0M    512.0k    512.0k  50% /mnt/q\n")
    # The last of -h, -k and -m wins.
    expect("df -h -k", root.run("df", "-h", "-k", "/mnt/q"),
           stdout=HEADER.format("1k-blocks") + "tmpfs                     1024       512       512  50% /mnt/q\n")
    # A file inside a mount names that mount.
    expect("df of a file", root.run("df", "/mnt/q/half"),
           stdout=HEADER.format("1k-blocks") + "tmpfs                     1024       512       512  50% /mnt/q\n")
    expect("df of a missing path", root.run("df", "/nosuch", "/mnt/q"),
           stdout=HEADER.format("1k-blocks") + "tmpfs                     1024       512       512  50% /mnt/q\n",
           stderr="df: /nosuch: can't find mount point.\n", status=1)
    # A "rootfs" line is never shown, but a file system mounted over it on the same
    # directory (the real root over the initial one) is: df of that path names it.
    root.mkdir("/mnt/rf")
    root.host("mount", "-t", "tmpfs", "-o", "size=1m", "rootfs", root.path("/mnt/rf"))
    root.host("mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", root.path("/mnt/rf"))
    expect("df under rootfs", root.run("df", "/mnt/rf"),
           stdout=HEADER.format("1k-blocks") + "tmpfs                     1024         0      1024   0% /mnt/rf\n")
    root.host("umount", root.path("/mnt/rf"))
    root.host("umount", root.path("/mnt/rf"))
    # The whole table: entries with 0 blocks (proc, sysfs) are passed over.
    want = HEADER.format("1k-blocks")
    for dev, d, kind, _ in root.table():
        st = os.statvfs(root.path(d))
        if st.f_blocks:
            want += df_line(dev, d, 1024)
    expect("df all", root.run("df"), stdout=want)
    check("df all skips proc", " /proc\n" not in root.run("df").stdout)


def write_protected():
    import shutil
    import tempfile
    if not shutil.which("losetup") or not shutil.which("mkfs.ext2"):
        print("SKIP write-protected device: needs losetup and mkfs.ext2")
        return
    with tempfile.NamedTemporaryFile(prefix="zx-ro-image-") as image:
        image.truncate(4 << 20)
        image.flush()
        root.host("mkfs.ext2", "-q", "-F", image.name)
        # Loop devices are the machine's: detached again in any case.
        loop = root.host("losetup", "-r", "-f", "--show", image.name).stdout.strip()
        try:
            rdev = os.stat(loop).st_rdev
            root.host("mknod", root.path("/dev/roloop"), "b", str(os.major(rdev)),
                      str(os.minor(rdev)))
            root.mkdir("/mnt/ro")
            expect("write-protected device", root.run("mount", "-t", "ext2", "/dev/roloop",
                                                      "/mnt/ro"), stdout="",
                   stderr="mount: /dev/roloop is write-protected, mounting read-only\n")
            check("mounted read-only", "ro" in opts("/mnt/ro"), opts("/mnt/ro"))
            expect("umount it", root.run("umount", "/mnt/ro"), stdout="")
        finally:
            root.host("umount", root.path("/mnt/ro"), check=False)
            root.host("losetup", "-d", loop, check=False)
        # Type auto without /etc/filesystems: the kernel's device-backed types are tried
        # in order until one takes the ext2 image.
        loop = root.host("losetup", "-f", "--show", image.name).stdout.strip()
        try:
            rdev = os.stat(loop).st_rdev
            root.host("mknod", root.path("/dev/rwloop"), "b", str(os.major(rdev)),
                      str(os.minor(rdev)))
            root.mkdir("/mnt/rw")
            expect("auto type of a device", root.run("mount", "/dev/rwloop", "/mnt/rw"),
                   stdout="")
            kinds = [k for _, d, k, _ in root.table() if d == "/mnt/rw"]
            check("auto found an ext type", kinds in (["ext2"], ["ext3"], ["ext4"]), kinds)
            check("auto mounted it read-write", "rw" in opts("/mnt/rw"), opts("/mnt/rw"))
            expect("umount by device node", root.run("umount", "/dev/rwloop"), stdout="")
            check("gone", root.options("/mnt/rw") is None, root.table())
        finally:
            root.host("umount", root.path("/mnt/rw"), check=False)
            root.host("losetup", "-d", loop, check=False)


def umount_all():
    # Last of all: everything but /proc and directories with "proc" in the path goes;
    # "unmounting" the process's own root makes the kernel remount it read-only.
    mount_tmpfs("/mnt/myproc-data")
    mount_tmpfs("/mnt/z1")
    mount_tmpfs("/mnt/z1/inner")
    mount_tmpfs("/mnt/zbusy")
    holder = subprocess.Popen(["sleep", "120"], cwd=root.path("/mnt/zbusy"))
    try:
        r = root.run("umount", "-a")
    finally:
        holder.kill()
        holder.wait()
    expect("umount -a", r, stdout="", stderr="umount: /mnt/zbusy: Device or resource busy\n",
           status=1)
    expect("umount the one left", root.run("umount", "/mnt/zbusy"), stdout="")
    left = [(d, k) for _, d, k, _ in root.table()]
    check("umount -a left /, /proc and the proc path",
          left == [("/", "tmpfs"), ("/proc", "proc"), ("/mnt/myproc-data", "tmpfs")], left)
    check("umount -a made / read-only", "ro" in opts("/"), opts("/"))


for step in [listing, root_device_name, two_operands, no_cap_mount, auto_type_from_etc_filesystems, fstab, umount, busy, df,
             write_protected, umount_all]:
    try:
        step()
    except Exception as e:  # one broken step must not hide the others
        failures.append(step.__name__)
        print(f"FAIL {step.__name__}: {type(e).__name__}: {e}")

if failures:
    print(f"{len(failures)} checks failed")
    sys.exit(1)
print("PASS")
