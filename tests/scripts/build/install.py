#!/usr/bin/env python3
# Checks the staging root file system that `cmake --install` makes.
# label: build
##
## Installing with DESTDIR into an empty directory gives bin/zentrix, executable and not
## set-user-ID, and exactly one relative link per applet of this build in the directory
## its install code names, each resolving to the binary; the binary lists the same set.
## Beside them: the image's default files (image/etc, byte for byte, the boot script
## executable), tftpd's launcher and the empty mount points, and nothing else.
import os
import stat
import subprocess
import sys
import tempfile

import _buildinfo as info


def main():
    build = os.environ["ZX_BUILD"]
    faults = []
    with tempfile.TemporaryDirectory(prefix="zx-install-") as tmp:
        root = os.path.join(tmp, "rootfs")
        env = dict(os.environ, DESTDIR=root)
        r = subprocess.run([os.environ["ZX_CMAKE"], "--install", build, "--prefix", "/"],
                           env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            print(r.stdout, r.stderr)
            print("FAIL: cmake --install failed")
            return 1
        binary = os.path.join(root, "bin", "zentrix")
        st = os.lstat(binary)
        if not stat.S_ISREG(st.st_mode):
            faults.append("bin/zentrix is not a regular file")
        if st.st_mode & (stat.S_ISUID | stat.S_ISGID):
            faults.append(f"bin/zentrix has mode {stat.filemode(st.st_mode)}: set-ID bits")
        if st.st_mode & 0o111 != 0o111:
            faults.append(f"bin/zentrix has mode {stat.filemode(st.st_mode)}: not executable by all")

        expected = {}
        for name, folder, _ in info.kept_applets():
            if name != "zentrix":
                expected[os.path.join(folder, name)] = name
        # The image's files and the launcher.
        source_image = os.path.join(os.environ["ZX_SOURCE"], "image")
        image_files = set()
        for dirpath, _, filenames in os.walk(os.path.join(source_image, "etc")):
            for f in filenames:
                image_files.add(os.path.relpath(os.path.join(dirpath, f), source_image))
        for rel in sorted(image_files):
            staged = os.path.join(root, rel)
            if not os.path.isfile(staged):
                faults.append(f"{rel}: image file missing")
                continue
            with open(staged, "rb") as a, open(os.path.join(source_image, rel), "rb") as b:
                if a.read() != b.read():
                    faults.append(f"{rel}: differs from image/{rel}")
        rcs = os.path.join(root, "etc/init.d/rcS")
        if os.path.exists(rcs) and os.stat(rcs).st_mode & 0o111 != 0o111:
            faults.append("etc/init.d/rcS is not executable")
        extras = image_files | {"sbin/tftpd-launch"}
        for d in ("proc", "sys", "dev", "var", "tmp"):
            path = os.path.join(root, d)
            if not os.path.isdir(path) or os.listdir(path):
                faults.append(f"/{d}: not an empty directory")
        found = set()
        for dirpath, dirnames, filenames in os.walk(root):
            for f in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
                rel = os.path.relpath(os.path.join(dirpath, f), root)
                if rel != "bin/zentrix" and rel not in extras:
                    found.add(rel)
        for rel in sorted(found - expected.keys()):
            faults.append(f"{rel}: not an applet link of this build")
        for rel in sorted(expected.keys() - found):
            faults.append(f"{rel}: missing")
        for rel in sorted(found & expected.keys()):
            path = os.path.join(root, rel)
            if not os.path.islink(path):
                faults.append(f"{rel}: not a symbolic link")
                continue
            target = os.readlink(path)
            if os.path.isabs(target):
                faults.append(f"{rel} -> {target}: absolute (the image is mounted elsewhere)")
            if os.path.realpath(path) != os.path.realpath(binary):
                faults.append(f"{rel} -> {target}: does not resolve to bin/zentrix")

        # The binary's own listing names the same applets.
        r = info.run(binary, [])
        listed = info.listing_names(r.stderr)
        if listed is None:
            faults.append(f"bin/zentrix printed no listing: {r.stderr[:200]!r}")
        else:
            want = sorted(n for n, _, _ in info.kept_applets())
            if listed != want:
                faults.append(f"listing {listed} differs from the applet list {want}")
        # Started through a link, the staged binary runs that applet (ftpget does nothing).
        if "usr/bin/ftpget" in found:
            r = info.run(binary, [], argv0=os.path.join(root, "usr/bin/ftpget"))
            if r.returncode != 0 or r.stderr:
                faults.append(f"usr/bin/ftpget exits {r.returncode} with {r.stderr[:200]!r}")
    print(f"checked {len(expected)} links")
    for f in faults:
        print(f"FAIL: {f}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
