#!/bin/bash
# The main job: builds the release, stages the device's root file system in stage/rootfs
# (the binary, its links and the image's files from image/) and boots it: our init runs
# as process 1 in namespaces of its own, with this terminal as the box's console
# (scripts/boot.py says how). The exit status says how the box ended: 0 halted or
# powered off, 2 rebooted, 1 anything else.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"

root=$PWD/stage/rootfs
rm -rf "$root"
DESTDIR=$root cmake --install build/release --prefix / >/dev/null
echo "run.sh: staged the root file system in $root; booting it (the box's init pid: stage/init.pid)"
exec /usr/bin/python3 scripts/boot.py "$root" --pid-file "$PWD/stage/init.pid"
