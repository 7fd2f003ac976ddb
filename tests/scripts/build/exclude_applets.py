#!/usr/bin/env python3
# Checks that ZX_EXCLUDE_APPLETS leaves an applet out of the table, the usage texts,
# the listing, the links and the install.
# label: build
##
## Two views: the executable the build makes from the same objects with ftpget left out
## (the table's own compile), and a fresh configure with -DZX_EXCLUDE_APPLETS=ftpget
## (what the build writes for the links and the install). A name that is no applet is
## a configure error, not a silent no-op.
import os
import subprocess
import sys
import tempfile

import _buildinfo as info

FTPGET_USAGE = b"Retrieve a remote file via FTP."


def check_variant(faults):
    full = os.environ["ZX_ZENTRIX"]
    without = os.environ["ZX_WITHOUT_FTPGET"]
    listed = info.listing_names(info.run(without, []).stderr)
    if listed is None or "ftpget" in listed or "zentrix" not in listed:
        faults.append(f"listing without ftpget: {listed}")
    r = info.run(without, ["ftpget"])
    if r.returncode != 1 or r.stderr != b"ftpget: applet not found\n":
        faults.append(f"zentrix ftpget without ftpget: status {r.returncode}, {r.stderr!r}")
    # Run under the left-out name, the binary falls back to the multi-call applet.
    r = info.run(without, [], argv0="/usr/bin/ftpget")
    listed = info.listing_names(r.stderr)
    if listed is None or "ftpget" in listed:
        faults.append(f"the link ftpget without ftpget: status {r.returncode}, {r.stderr[:120]!r}")
    r = info.run(without, ["--help", "ftpget"])
    if FTPGET_USAGE in r.stderr:
        faults.append("zentrix --help ftpget without ftpget prints ftpget's usage")
    # The usage text is gone from the bytes, while the full build carries it. At -O0
    # the compiler still emits the unused source table, so only optimised builds count.
    if os.environ.get("ZX_BUILD_TYPE") == "Debug":
        return
    if FTPGET_USAGE not in open(full, "rb").read():
        faults.append("the full build lacks ftpget's usage text: this check sees nothing")
    if FTPGET_USAGE in open(without, "rb").read():
        faults.append("the build without ftpget still carries its usage text")


def configure(tmp, *defs):
    cmd = [os.environ["ZX_CMAKE"], "-S", os.environ["ZX_SOURCE"], "-B", tmp,
           "-G", os.environ["ZX_GENERATOR"], "-DCMAKE_BUILD_TYPE=Debug", "-DZX_BUILD_TESTS=OFF"]
    if os.environ.get("ZX_TOOLCHAIN"):
        cmd.append("-DCMAKE_TOOLCHAIN_FILE=" + os.environ["ZX_TOOLCHAIN"])
    if os.environ.get("ZX_LIBC_ROOT"):
        # The C library this build was made with, not whatever the set-up would give now.
        cmd.append("-DZX_UCLIBC_SYSROOT=" + os.environ["ZX_LIBC_ROOT"])
    return subprocess.run(cmd + list(defs), capture_output=True, text=True, timeout=120)


def check_configure(faults):
    with tempfile.TemporaryDirectory(prefix="zx-exclude-") as tmp:
        r = configure(tmp, "-DZX_EXCLUDE_APPLETS=ftpget")
        if r.returncode != 0:
            faults.append(f"configure without ftpget failed: {r.stderr[-400:]}")
            return
        header = open(os.path.join(tmp, "generated", "zx_build_config.h")).read()
        if '"ftpget",' not in header:
            faults.append("zx_build_config.h does not leave ftpget out")
        for f in ("cmake_install.cmake", "make-links.cmake"):
            text = open(os.path.join(tmp, f)).read()
            if "/ftpget" in text:
                faults.append(f"{f} still makes a link for ftpget")
            if "/zentrix" not in text:
                faults.append(f"{f} does not name the binary: this check sees nothing")
    with tempfile.TemporaryDirectory(prefix="zx-exclude-") as tmp:
        r = configure(tmp, "-DZX_EXCLUDE_APPLETS=ftpgte")
        if r.returncode == 0 or "no applet named 'ftpgte'" not in r.stderr:
            faults.append(f"a misspelt name is accepted: status {r.returncode}")
    with tempfile.TemporaryDirectory(prefix="zx-exclude-") as tmp:
        r = configure(tmp, "-DZX_EXCLUDE_APPLETS=zentrix")
        if r.returncode == 0:
            faults.append("the zentrix applet can be left out")


def main():
    faults = []
    check_variant(faults)
    check_configure(faults)
    for f in faults:
        print(f"FAIL: {f}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
