#!/bin/sh
# Installs the build and test dependencies on a Debian machine; safe to run again (it
# does nothing when everything is there). Needs root or sudo only when something is missing.
# With "fuzz" it adds clang and its libFuzzer runtime for the -DZX_FUZZ=ON build (about
# 200 MB that the tests do not need).
set -eu
pkgs="cmake ninja-build g++ googletest libgtest-dev \
  g++-mips-linux-gnu qemu-user qemu-user-static tcpdump socat tftp-hpa tftpd-hpa inetutils-telnet \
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
[ -z "$missing" ] && exit 0
echo "install-deps: installing$missing"
if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
for try in 1 2 3; do
  # shellcheck disable=SC2086
  if $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null; then
    exit 0
  fi
  echo "install-deps: apt-get failed (try $try of 3)" >&2
  sleep 5
done
exit 1
