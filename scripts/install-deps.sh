#!/bin/sh
# Installs the build and test dependencies on a Debian machine, then builds the device's
# C library for the MIPS build (scripts/uclibc-ng.sh: once per machine, a few minutes,
# cached outside the clone); safe to run again (it does nothing when everything is
# there). Needs root or sudo only when a package is missing.
# With "fuzz" it adds clang and its libFuzzer runtime for the -DZX_FUZZ=ON build (about
# 200 MB that the tests do not need).
set -eu
here=$(dirname "$0")
pkgs="cmake ninja-build g++ googletest libgtest-dev make xz-utils \
  g++-mips-linux-gnu linux-libc-dev-mips-cross uclibc-source qemu-user qemu-user-static tcpdump socat tftp-hpa tftpd-hpa inetutils-telnet \
  iputils-ping dnsmasq-base dnsutils python3 python3-pyftpdlib python3-pexpect python3-pyte \
  kmod iproute2 util-linux coreutils e2fsprogs tmux hyperfine net-tools gzip ncompress \
  procps psmisc \
  curl wget tinyproxy-bin \
  rsyslog \
  gawk mawk mksh dash tini"
[ "${1:-}" = fuzz ] && pkgs="$pkgs clang libclang-rt-14-dev"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
install_missing() {
  [ -z "$missing" ] && return 0
  echo "install-deps: installing$missing"
  if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  for try in 1 2 3; do
    # shellcheck disable=SC2086
    if $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null; then
      return 0
    fi
    echo "install-deps: apt-get failed (try $try of 3)" >&2
    sleep 5
  done
  return 1
}
install_missing
"$here/uclibc-ng.sh" >/dev/null
