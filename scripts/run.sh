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
  PATH=$root/bin:$root/sbin:$root/usr/bin:$root/usr/sbin:$PATH exec "$root/bin/sh" -l
fi
exec "$root/bin/zentrix"
