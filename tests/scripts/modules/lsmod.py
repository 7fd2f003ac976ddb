#!/usr/bin/env python3
# label: namespace
"""lsmod prints its header and the kernel's module list as /proc/modules has it, and
without the file the header, the open error and status 1."""

import _modns

world = _modns.enter()
t = _modns.Checker()
HEADER = "Module                  Size  Used by\n"

listing = ("usb_storage 41872 1 - Live 0xc0120000\n"
           "scsi_mod 102400 2 usb_storage,sd_mod, Live 0xc0100000 (O)\n"
           "nf_conntrack 139264 4 xt_state,nf_nat,nf_conntrack_ipv4,xt_conntrack, Live 0xc0200000\n")
world.proc_modules(listing)
t.expect("listing", world.run("lsmod"), stdout=HEADER + listing, stderr="")
world.proc_modules("")
t.expect("empty list", world.run("lsmod"), stdout=HEADER, stderr="")
# A line longer than any buffer is copied whole.
long_line = "big 1 40 " + ",".join(f"user{i}" for i in range(2000)) + ", Live 0xc0000000\n"
world.proc_modules(long_line)
t.expect("long line", world.run("lsmod"), stdout=HEADER + long_line, stderr="")
# Arguments are not looked at.
world.proc_modules(listing)
t.expect("arguments ignored", world.run("lsmod", "-x", "foo"), stdout=HEADER + listing, stderr="")
world.proc_modules(None)
t.expect("no /proc/modules", world.run("lsmod"), stdout=HEADER,
         stderr="lsmod: /proc/modules: No such file or directory\n", status=1)
t.finish()
