"""What the build checks share: the applet list as applets.def has it, and how to run
the product (directly, or through the emulator of a cross build)."""
import os
import re
import subprocess

DIRS = {"ROOT": "", "BIN": "bin", "SBIN": "sbin", "USR_BIN": "usr/bin", "USR_SBIN": "usr/sbin"}
LINE = re.compile(r'^ZX_APPLET\("([^"]+)",\s*\w+,\s*ZX_DIR_([A-Z_]+),\s*(\d)')


def applets(source=None):
    """[(name, install dir, privilege)] of every line of applets.def, in file order."""
    source = source or os.environ["ZX_SOURCE"]
    found = []
    with open(os.path.join(source, "applets", "applets.def"), encoding="utf-8") as f:
        for line in f:
            m = LINE.match(line)
            if m:
                found.append((m.group(1), DIRS[m.group(2)], int(m.group(3))))
    return found


def excluded():
    return {n for n in os.environ.get("ZX_EXCLUDED", "").split(",") if n}


def kept_applets():
    gone = excluded()
    return [a for a in applets() if a[0] not in gone]


def run(binary, args, argv0=None, **kw):
    """Runs the product with argv[0] = argv0 (default: the binary's path)."""
    emulator = [w for w in os.environ.get("ZX_EMULATOR", "").split(";") if w]
    argv0 = argv0 or binary
    if emulator:
        cmd = emulator + ["-0", argv0, binary] + list(args)
        return subprocess.run(cmd, capture_output=True, timeout=60, **kw)
    return subprocess.run([argv0] + list(args), executable=binary, capture_output=True,
                          timeout=60, **kw)


def listing_names(stderr):
    """The applet names of the listing the multi-call applet prints."""
    text = stderr.decode("utf-8", "replace")
    marker = "Currently defined functions:\n"
    if marker not in text:
        return None
    body = text.split(marker, 1)[1]
    return [n.strip() for n in body.replace("\n", " ").split(",") if n.strip()]
