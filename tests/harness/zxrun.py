#!/usr/bin/env python3
"""Small helpers shared by the scripted tests: where the build is, the applet names it
carries, and how to start the binary under an argv[0] of the test's choosing (directly, or
through the emulator of a cross build)."""

import os
import shutil
import sys

SKIP = 77
BANNER_RE = r"Zentrix v1\.00 \([^)]*\) multi-call binary"
LISTING_HEADER = (
    "\n\nUsage: zentrix [function] [arguments]...\n   or: [function] [arguments]...\n\n"
    "\tZentrix is a multi-call binary that combines many common Unix\n"
    "\tutilities into a single executable.  Most people will create a\n"
    "\tlink to zentrix for each function they wish to use, and Zentrix\n"
    "\twill act like whatever it was invoked as.\n\nCurrently defined functions:\n")


def zentrix():
    path = os.environ.get("ZX_ZENTRIX")
    if not path or not os.path.exists(path):
        print("SKIP: ZX_ZENTRIX does not name the built binary")
        sys.exit(SKIP)
    return path


def emulator():
    """The emulator command of a cross build as a list (empty for a host build)."""
    emu = os.environ.get("ZX_EMULATOR", "").strip()
    return emu.split(";") if emu else []


def applet_names():
    """The applets of this build, in table (byte) order, from the links directory."""
    bindir = os.environ.get("ZX_BIN")
    if not bindir or not os.path.isdir(bindir):
        print("SKIP: ZX_BIN does not name the links directory")
        sys.exit(SKIP)
    # links, or the small scripts that start the emulator in a cross build
    names = [n for n in os.listdir(bindir) if not n.startswith(".")]
    return sorted(names, key=lambda n: n.encode())


def command(argv0, args):
    """(argv, executable) that start the binary with argv[0] = argv0."""
    emu = emulator()
    if emu:
        return emu + ["-0", argv0, zentrix()] + list(args), shutil.which(emu[0]) or emu[0]
    return [argv0] + list(args), zentrix()


def expected_listing(names, banner, width):
    """The listing as the program prints it for a terminal `width` columns wide."""
    limit = width - 20
    out = [banner, LISTING_HEADER]
    col = 0
    for i, name in enumerate(names):
        piece = ("\t" if col == 0 else ", ") + name
        out.append(piece)
        col += len(piece)
        if col > limit and i + 1 < len(names):
            out.append(",\n")
            col = 0
    out.append("\n\n")
    return "".join(out)
