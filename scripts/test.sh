#!/bin/bash
# The one test command: installs what the build needs, then builds and tests the host
# release build (with the case tables' peer-mode runs and the harness self-tests), the
# host ASan+UBSan build and the MIPS cross build on the device's C library (uClibc-ng)
# under qemu-mips, in build/release, build/asan and build/mips. "mips-glibc" is the same
# cross build on the cross compiler's glibc (build/mips-glibc), for comparison only: the
# device does not run it, so the default set leaves it out.
# Usage: scripts/test.sh [release] [asan] [mips] [mips-glibc]   (default: the first three)
set -u
cd "$(dirname "$0")/.."

scripts/install-deps.sh || { echo "test.sh: installing the dependencies failed" >&2; exit 1; }

jobs=${ZX_JOBS:-$(nproc 2>/dev/null || echo 2)}
builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(release asan mips)

declare -A result
failed=0
for b in "${builds[@]}"; do
  case $b in
    # The harness's own self-tests do not depend on the build: the host release build
    # runs them once. (The case tables' peer-mode runs exist only in that build; the
    # scripts that compare our applets with a peer run in every build.)
    release) conf=(-DCMAKE_BUILD_TYPE=Release); labels=() ;;
    asan)    conf=(-DCMAKE_BUILD_TYPE=Asan); labels=(-LE '^harness$') ;;
    mips)    conf=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-uclibc.cmake)
             labels=(-LE '^harness$') ;;
    mips-glibc)
             conf=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake)
             labels=(-LE '^harness$') ;;
    *) echo "test.sh: unknown build '$b' (release, asan, mips or mips-glibc)" >&2; exit 2 ;;
  esac
  echo "=== $b: configure and build"
  start=$SECONDS
  # A build folder configured with another toolchain keeps that compiler's flags in its
  # cache: start it afresh (build/mips was the glibc cross build before).
  want=""
  for c in "${conf[@]}"; do [[ $c == -DCMAKE_TOOLCHAIN_FILE=* ]] && want=$PWD/${c#*=}; done
  have=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "build/$b/CMakeCache.txt" 2>/dev/null || true)
  if [ -f "build/$b/CMakeCache.txt" ] && [ "$(realpath -m "${have:-/none}")" != "$(realpath -m "${want:-/none}")" ]; then
    echo "test.sh: build/$b was configured with another toolchain: configuring it afresh"
    rm -rf "build/$b"
  fi
  if ! cmake -S . -B "build/$b" -G Ninja "${conf[@]}" >/dev/null ||
     ! cmake --build "build/$b" -j "$jobs"; then
    result[$b]="build failed"
    failed=1
    continue
  fi
  echo "=== $b: test"
  (cd "build/$b" && ctest --output-on-failure --no-tests=error --timeout 600 -j "$jobs" "${labels[@]}")
  rc=$?
  if [ $rc -eq 0 ]; then result[$b]="passed"; else result[$b]="tests failed"; failed=1; fi
  result[$b]+=" ($((SECONDS - start)) s)"
done

# The benchmarks once on tiny inputs, to show they still run (no figure is judged).
if [ -n "${result[release]+x}" ] && [ "${result[release]%% *}" = passed ]; then
  echo "=== bench --quick"
  if python3 bench/run.py --quick --build build/release --mips build/mips; then
    result[bench]="ran"
  else
    result[bench]="failed"
    failed=1
  fi
  builds+=(bench)
fi

echo "=== summary"
for b in "${builds[@]}"; do
  echo "$b: ${result[$b]}"
done
exit $failed
