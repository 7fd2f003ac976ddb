#!/usr/bin/env python3
# Checks that the product starts without running code of its own before main.
# label: build
##
## Every applet start is a fresh process, so a static constructor is paid at each one.
## Two views: (1) no object file of the product's object libraries or of its entry point
## defines a static initializer (_GLOBAL__sub_I_*) or an .init_array/.ctors section;
## (2) in the link map of the final executable, only the C runtime puts entries into
## .init_array, .preinit_array or .ctors (LTO output files count as ours).
import os
import re
import subprocess
import sys

SKIP = 77
# Runtime files whose constructors are not ours to remove.
RUNTIME = re.compile(r"(^|/)(crt[^/]*\.o|lib(c|gcc|gcc_eh|pthread|m)\.a\([^)]*\))$")
# Members of the C++ runtime that may register one, with the reason.
CXX_RUNTIME_ALLOWED = {
    "eh_alloc.o": "the emergency buffer behind the shell's one exception type",
}
INIT_SECTIONS = (".init_array", ".ctors", ".preinit_array")


def object_files(build):
    """The product's objects as the build lists them (not a glob: stale files stay)."""
    with open(os.path.join(build, "product-objects.txt"), encoding="utf-8") as f:
        return sorted(line.strip() for line in f if line.strip())


def check_object(path, nm, readelf):
    faults = []
    sections = subprocess.run([readelf, "-SW", path], capture_output=True, text=True,
                              check=True).stdout
    names = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", sections, re.M)
    if any(n.startswith(".gnu.lto_") for n in names) and not any(
            n == ".text" or n.startswith(".text.") for n in names):
        faults.append("holds LTO bytecode only (build with -ffat-lto-objects so it can be read)")
    for n in names:
        if n.startswith(INIT_SECTIONS):
            faults.append(f"has a {n} section")
        elif "_GLOBAL__sub_I_" in n and not n.startswith((".rela", ".gnu.lto_")):
            faults.append(f"has the static initializer section {n}")
    symbols = subprocess.run([nm, "-P", path], capture_output=True, text=True,
                             check=True).stdout
    for line in symbols.splitlines():
        sym = line.split(" ", 1)[0]
        if sym.startswith(("_GLOBAL__sub_I_", "_GLOBAL__I_")):
            faults.append(f"defines the static initializer {sym}")
    return faults


def map_entries(map_path):
    """Yields (section, size, file) for every input section of the init output sections."""
    lines = open(map_path, encoding="utf-8", errors="replace").read().splitlines()
    in_init = False
    pending = None
    for line in lines:
        if line and not line[0].isspace():
            out = line.split()[0]
            in_init = out in INIT_SECTIONS
            continue
        if not in_init:
            continue
        if pending is not None:
            m = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if m:
                yield pending, int(m.group(1), 16), m.group(2).strip()
            pending = None
            continue
        m = re.match(r"^ (\.(?:init_array|ctors|preinit_array)\S*)(?:\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*))?$", line)
        if not m:
            continue
        if m.group(2) is None:
            pending = m.group(1)
        else:
            yield m.group(1), int(m.group(2), 16), m.group(3).strip()


def check_map(map_path):
    faults = []
    notes = []
    for section, size, source in map_entries(map_path):
        if size == 0 or RUNTIME.search(source):
            continue
        member = re.search(r"libstdc\+\+\.a\(([^)]+)\)$", source)
        if member and member.group(1) in CXX_RUNTIME_ALLOWED:
            notes.append(f"{source}: {CXX_RUNTIME_ALLOWED[member.group(1)]}")
            continue
        faults.append(f"{source} puts {size} bytes into {section}")
    return faults, notes


def main():
    build = os.environ["ZX_BUILD"]
    if os.environ.get("ZX_BUILD_TYPE") == "Asan":
        print("skip: the sanitizers register constructors of their own in every object")
        return SKIP
    nm = os.environ.get("ZX_NM") or "nm"
    readelf = os.environ.get("ZX_READELF") or "readelf"
    objects = object_files(build)
    missing = [o for o in objects if not os.path.exists(o)]
    if not objects or missing:
        print(f"FAIL: the product's object files are missing: {missing or 'none listed'}")
        return 1
    faults = []
    for obj in objects:
        faults += [f"{os.path.relpath(obj, build)}: {f}" for f in check_object(obj, nm, readelf)]
    map_path = os.path.join(build, "zentrix.map")
    if not os.path.exists(map_path):
        faults.append("zentrix.map is missing (the product is linked with -Wl,-Map)")
    else:
        map_faults, notes = check_map(map_path)
        faults += [f"zentrix.map: {f}" for f in map_faults]
        for n in notes:
            print(f"allowed: {n}")
    print(f"checked {len(objects)} object files and the link map")
    for f in faults:
        print(f"FAIL: {f}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
