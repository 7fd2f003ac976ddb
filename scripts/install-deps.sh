#!/bin/sh
# Installs the build and test dependencies on a Debian machine; safe to run again.
set -eu
pkgs="cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev \
  g++-mips-linux-gnu qemu-user tcpdump socat tftp-hpa tftpd-hpa inetutils-telnet \
  iputils-ping dnsmasq-base dnsutils python3-pyftpdlib python3-pexpect python3-pyte \
  kmod iproute2 util-linux coreutils e2fsprogs tmux hyperfine gzip"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
[ "$(id -u)" = 0 ] && SUDO= || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
