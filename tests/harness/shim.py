#!/usr/bin/env python3
"""Builds sysshim.so (the LD_PRELOAD shim of sysshim.c) and gives the environment that
loads it. It works only for dynamically linked host programs: a static binary or one run
under an emulator never sees it, so callers skip (available() says why).

    import shim
    why = shim.available(program)          # None when the shim can reach that program
    env = shim.env(log=path, ioctl="0x8983/10:0:64,0x8983/0:EPERM", module="0",
                   klog="4,5,8", release="2.6.36", machine="mips",
                   replies={"0x89c2": "16:efbeadde"})
    subprocess.run([...], env=dict(os.environ, **env))

Rule for the kernel log: a test that lets a program clear or reconfigure it (klogctl 4, 5,
6, 7, 8) runs that program inside `unshare --user --map-root-user` as well as under the
shim, so that a missing shim makes the kernel answer EPERM instead of clearing the
machine's log. in_user_ns(argv) gives that command line.
"""

import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "sysshim.c")


def _cc():
    return shutil.which("cc") or shutil.which("gcc")


def build(dest_dir=None):
    """Compiles the shim (again only when the source is newer) and returns its path."""
    dest_dir = dest_dir or os.path.join(os.environ.get("ZX_BUILD") or tempfile.gettempdir(),
                                        "harness")
    os.makedirs(dest_dir, exist_ok=True)
    out = os.path.join(dest_dir, "sysshim.so")
    if os.path.exists(out) and os.path.getmtime(out) >= os.path.getmtime(SOURCE):
        return out
    tmp = f"{out}.{os.getpid()}.tmp"
    subprocess.run([_cc(), "-O2", "-Wall", "-fPIC", "-shared", "-o", tmp, SOURCE, "-ldl"],
                   check=True)
    os.rename(tmp, out)  # atomic: parallel tests may build it at the same time
    return out


def is_dynamic(program):
    """True when program is a dynamically linked ELF file (has a PT_INTERP)."""
    try:
        with open(program, "rb") as f:
            head = f.read(64)
            if head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1:
                return False  # only 64-bit little-endian host binaries matter here
            phoff = int.from_bytes(head[32:40], "little")
            phentsize = int.from_bytes(head[54:56], "little")
            phnum = int.from_bytes(head[56:58], "little")
            f.seek(phoff)
            table = f.read(phentsize * phnum)
    except OSError:
        return False
    return any(int.from_bytes(table[i * phentsize:i * phentsize + 4], "little") == 3
               for i in range(phnum))


def available(program=None):
    """None when the shim can be built and would reach program, else the reason."""
    if not _cc():
        return "no C compiler to build the shim"
    if os.environ.get("ZX_EMULATOR"):
        return "the program runs under an emulator, which LD_PRELOAD does not reach"
    if program and not is_dynamic(os.path.realpath(program)):
        return f"{program} is statically linked: LD_PRELOAD cannot reach it"
    return None


def env(log=None, ioctl=None, module=None, klog=None, release=None, machine=None,
        replies=None, shim_path=None):
    """The variables that load and configure the shim."""
    e = {"LD_PRELOAD": shim_path or build()}
    # an ASan build refuses a preload that comes before its runtime
    opts = os.environ.get("ASAN_OPTIONS", "")
    e["ASAN_OPTIONS"] = (opts + ":" if opts else "") + "verify_asan_link_order=0"
    for name, value in (("SYSSHIM_LOG", log), ("SYSSHIM_IOCTL", ioctl),
                        ("SYSSHIM_MODULE", module), ("SYSSHIM_KLOG", klog),
                        ("SYSSHIM_UNAME_RELEASE", release), ("SYSSHIM_UNAME_MACHINE", machine)):
        if value is not None:
            e[name] = str(value)
    for req, reply in (replies or {}).items():
        e[f"SYSSHIM_REPLY_{req}"] = reply
    return e


def in_user_ns(argv):
    """argv run as root of a fresh user namespace: real privileged calls fail with EPERM."""
    return ["unshare", "--user", "--map-root-user"] + list(argv)
