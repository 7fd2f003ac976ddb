#!/bin/bash
# Builds the device's C library, uClibc-ng, for MIPS32 big-endian o32 static links, once
# per machine, and prints the path of its root (include/ and lib/ under usr/) on standard
# output. Made from Debian's packages: the source of uclibc-source, the compiler of
# gcc-mips-linux-gnu, the kernel headers of linux-libc-dev-mips-cross (which
# scripts/install-deps.sh installs), with our settings in cmake/uclibc/uclibc-ng.config.
#
# The result is cached outside the clone, in a folder named for the versions of those
# three packages and a hash of the settings and of this script: a change of any of them
# builds anew beside the old one. The cache is $ZX_CACHE_DIR, else
# $XDG_CACHE_HOME/zentrix, else /var/cache/zentrix when it is writable, else
# ~/.cache/zentrix. Two runs at once are safe: one builds under a lock while the other
# waits, a build happens in a private folder that is renamed into place only when
# complete, and a folder without its completion mark is never used.
# Usage: scripts/uclibc-ng.sh [--check]   (--check: print the path if built, else fail)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
config=$here/cmake/uclibc/uclibc-ng.config
say() { echo "uclibc-ng: $*" >&2; }

pkg_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || { say "package $1 is not installed (run scripts/install-deps.sh)"; exit 1; }
}
src_ver=$(pkg_version uclibc-source)
hdr_ver=$(pkg_version linux-libc-dev-mips-cross)
cc_ver=$(mips-linux-gnu-gcc -dumpfullversion 2>/dev/null) || { say "no mips-linux-gnu-gcc (run scripts/install-deps.sh)"; exit 1; }
hash=$(cat "$config" "$0" | sha256sum | cut -c1-12)
key="uclibc-ng-$src_ver-headers-$hdr_ver-gcc-$cc_ver-$hash"
key=${key//[^A-Za-z0-9._+-]/_}

if [ -n "${ZX_CACHE_DIR:-}" ]; then cache=$ZX_CACHE_DIR
elif [ -n "${XDG_CACHE_HOME:-}" ]; then cache=$XDG_CACHE_HOME/zentrix
elif mkdir -p /var/cache/zentrix 2>/dev/null && [ -w /var/cache/zentrix ]; then cache=/var/cache/zentrix
else cache=$HOME/.cache/zentrix
fi
final=$cache/$key
done_mark=$final/complete

if [ -e "$done_mark" ]; then echo "$final/sysroot"; exit 0; fi
[ "${1:-}" = --check ] && { say "not built yet: $final"; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/uclibc-ng.lock"
if ! flock -n 9; then
  say "another run is building it; waiting"
  flock 9
fi
# Under the lock: another run may have finished it while this one waited.
if [ -e "$done_mark" ]; then echo "$final/sysroot"; exit 0; fi
# A folder without its mark is what a killed run left: nobody else builds now.
rm -rf "$final" "$cache"/.build-*

start=$SECONDS
work=$(mktemp -d "$cache/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
tarball=$(dpkg -L uclibc-source | grep -E '/uClibc-ng-[^/]*\.tar\.(xz|gz|bz2)$' | head -n1)
[ -n "$tarball" ] || { say "uclibc-source holds no source archive"; exit 1; }
say "building $key (a few minutes, once per machine)"
tar -C "$work" -xf "$tarball"
src=$(echo "$work"/uClibc-ng-*)
# syslog(3) formats each message into a 1024-byte buffer and cuts what does not fit
# (marked "[truncated] "): logger's pieces of 1023 characters would lose their ends
# behind the header. 2048 bytes hold such a piece with the longest tag and header.
syslog_c=$src/libc/misc/syslog/syslog.c
grep -q 'char tbuf\[1024\];' "$syslog_c" || { say "$syslog_c is not as expected"; exit 1; }
sed -i 's/char tbuf\[1024\];/char tbuf[2048];/' "$syslog_c"
sysroot=$work/out/sysroot

# The kernel headers: exactly the files of linux-libc-dev-mips-cross, copied apart from
# the cross compiler's own glibc headers that share their folder.
mkdir -p "$sysroot/usr/include"
dpkg -L linux-libc-dev-mips-cross | grep '^/usr/mips-linux-gnu/include/.' | while read -r f; do
  [ -f "$f" ] || continue
  rel=${f#/usr/mips-linux-gnu/include/}
  mkdir -p "$sysroot/usr/include/$(dirname "$rel")"
  cp "$f" "$sysroot/usr/include/$rel"
done

jobs=${ZX_JOBS:-$(nproc 2>/dev/null || echo 2)}
mk=(make -C "$src" -s CROSS_COMPILER_PREFIX=mips-linux-gnu- KERNEL_HEADERS="$sysroot/usr/include"
    RUNTIME_PREFIX=/ DEVEL_PREFIX=/usr/ PREFIX="$sysroot")
"${mk[@]}" ARCH=mips defconfig >"$work/config.log" 2>&1
# Our settings over the defaults: each NAME of the file replaces the default's line.
grep -oE '^(# )?[A-Z_0-9]+( is not set|=)' "$config" | sed -E 's/^# //; s/( is not set|=)$//' |
  sort -u >"$work/names"
grep -vwF -f "$work/names" "$src/.config" >"$work/base" || true
{ cat "$work/base"; grep -E '^([A-Z_0-9]+=|# [A-Z_0-9]+ is not set$)' "$config"; } >"$src/.config"
"${mk[@]}" olddefconfig </dev/null >>"$work/config.log" 2>&1
missing=$(grep -E '^([A-Z_0-9]+=|# [A-Z_0-9]+ is not set$)' "$config" | grep -vxF -f "$src/.config" || true)
if [ -n "$missing" ]; then
  say "the configuration tool did not keep these settings:"
  echo "$missing" >&2
  exit 1
fi
# Only what a static link takes: libc.a (this version folds libm, libpthread, libutil
# and the others into it and leaves their archives empty), the start files and the
# headers. The shared objects would double the build's time and nothing links them.
empty_libs="dl nsl resolv m pthread rt crypt util"
if ! "${mk[@]}" pregen >"$work/build.log" 2>&1 ||
   ! "${mk[@]}" -j "$jobs" lib/libc.a startfiles $(printf 'lib/lib%s.a ' $empty_libs) >>"$work/build.log" 2>&1 ||
   ! "${mk[@]}" install_headers install_startfiles >>"$work/build.log" 2>&1 ||
   ! install -m 644 "$src"/lib/*.a "$sysroot/usr/lib/" >>"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  say "the build failed (the end of its log is above)"
  exit 1
fi
for f in libc.a libm.a libpthread.a libutil.a crt1.o crti.o crtn.o; do
  [ -f "$sysroot/usr/lib/$f" ] || { say "the build made no usr/lib/$f"; exit 1; }
done
cp "$src/.config" "$work/out/uclibc-ng.config"
printf 'source=%s\nheaders=%s\ngcc=%s\nseconds=%s\n' "$src_ver" "$hdr_ver" "$cc_ver" \
  $((SECONDS - start)) >"$work/out/complete"
mv -T "$work/out" "$final"
say "built in $((SECONDS - start)) s: $final"
echo "$final/sysroot"
