#!/bin/bash
# The main job: builds the release, stages the device's root file system in
# stage/rootfs and starts its login shell with the staged applets first on PATH
# (while the build has no shell, it prints the applet listing instead).
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"

root=$PWD/stage/rootfs
rm -rf "$root"
DESTDIR=$root cmake --install build/release --prefix / >/dev/null
echo "run.sh: staged the root file system in $root"

if [ -e "$root/bin/sh" ]; then
  path=/bin:/sbin:/usr/bin:/usr/sbin
  if [ "$(id -u)" = 0 ] && command -v chroot >/dev/null; then
    # The staged system itself: its own root, its PATH, a login shell ("zentrix -sh"
    # starts sh with argv[0] "-sh", the mark of a login shell).
    exec env -i PATH=$path HOME=/ TERM="${TERM:-vt100}" chroot "$root" /bin/zentrix -sh
  fi
  # Without root: the staged applets first on PATH (the machine's /etc/profile may
  # change PATH again in a login shell).
  PATH=$root${path//:/:$root}:$PATH exec -a -sh "$root/bin/sh"
fi
exec "$root/bin/zentrix"
