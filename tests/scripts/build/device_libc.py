#!/usr/bin/env python3
# The build on the device's C library links nothing of the cross compiler's glibc, and
# its stripped release binary fits the flash budget.
# label: build
##
## The link map names every archive member and start file the linker took: each C
## library part must come from the uClibc-ng build, none from the cross compiler's own
## glibc folder (a wrong -L order or a missing -B would link glibc silently, and the
## binary would still run under qemu). Builds on another C library skip.
import os
import re
import sys

root = os.environ.get("ZX_LIBC_ROOT", "")
if os.environ.get("ZX_LIBC") != "uclibc-ng" or not root:
    print("skip: not a build on uClibc-ng")
    sys.exit(77)

faults = []
map_path = os.path.join(os.environ["ZX_BUILD"], "zentrix.map")
text = open(map_path, encoding="utf-8", errors="replace").read()
libc_parts = set(re.findall(r"(/\S*/(?:libc|libm|libpthread|libutil)\.a)\(", text))
libc_parts |= set(re.findall(r"(/\S*/crt[1in]\.o)\b", text))
if not any(p.startswith(root) for p in libc_parts):
    faults.append(f"the map names no C library part from {root}: this check sees nothing")
for p in sorted(libc_parts):
    if not p.startswith(root + "/"):
        faults.append(f"linked from outside the uClibc-ng build: {p}")
if "mips-linux-gnu/lib/" in text:
    faults.append("the map names the cross compiler's glibc folder (mips-linux-gnu/lib/)")

budget = os.environ.get("ZX_SIZE_BUDGET", "")
if budget and os.environ.get("ZX_BUILD_TYPE") == "Release":
    size = os.path.getsize(os.environ["ZX_ZENTRIX"])  # release builds link stripped
    print(f"zentrix: {size} bytes stripped, budget {budget}")
    if size > int(budget):
        faults.append(f"zentrix is {size} bytes stripped, over the budget of {budget}")

for f in faults:
    print("FAIL:", f)
sys.exit(1 if faults else 0)
