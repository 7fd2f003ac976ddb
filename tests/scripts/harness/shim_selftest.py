#!/usr/bin/env python3
# label: harness
"""Checks the LD_PRELOAD shim with a small C program: faked ioctls with a command filter,
a reply written into the record and an errno; real calls passed on; module calls, the
kernel-log clear (only ever inside a user namespace) and uname's release and machine."""

import os
import shutil
import subprocess
import sys
import tempfile

import shim

DEMO = r"""
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
extern int init_module(void*, unsigned long, const char*);
extern int delete_module(const char*, unsigned int);
static void show(const char* what, int r) { printf("%s %s\n", what, r == 0 ? "0" : strerror(errno)); }
int main(int argc, char** argv)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strcpy(ifr.ifr_name, "eth0");
    int r = ioctl(s, 0x89c2, &ifr);
    printf("0x89c2 %d ivalue=%#x\n", r, (unsigned)ifr.ifr_ifru.ifru_ivalue);
    int vlan[16] = {10, 0};
    show("vlan-cmd-10", ioctl(s, 0x8983, vlan));
    vlan[0] = 0;
    show("vlan-cmd-0", ioctl(s, 0x8983, vlan));
    memset(&ifr, 0, sizeof ifr);
    strcpy(ifr.ifr_name, "lo");
    show("SIOCGIFFLAGS-lo", ioctl(s, SIOCGIFFLAGS, &ifr));
    char image[100];
    memset(image, 'x', sizeof image);
    memcpy(image, "\x7f" "ELF", 4);
    show("init_module", init_module(image, sizeof image, "debug=1"));
    show("delete_module", delete_module("foo", 0x800));
    if (argc > 1 && strcmp(argv[1], "klog") == 0)
        show("klogctl-5", klogctl(5, NULL, 0));
    struct utsname u;
    uname(&u);
    printf("uname %s %s\n", u.release, u.machine);
    return 0;
}
"""

failures = []


def check(name, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + name + ("" if cond else f": {detail}"))
    if not cond:
        failures.append(name)


def main():
    why = shim.available()
    if why:
        print(f"SKIP: {why}")
        return 77
    tmp = tempfile.mkdtemp(prefix="zx-shimself-")
    try:
        src, prog = os.path.join(tmp, "demo.c"), os.path.join(tmp, "demo")
        with open(src, "w") as f:
            f.write(DEMO)
        subprocess.run(["cc", "-O2", "-o", prog, src], check=True)
        so = shim.build(tmp)
        log = os.path.join(tmp, "calls.log")
        check("a dynamic program is seen as one", shim.is_dynamic(prog))
        check("available() accepts a dynamic program", shim.available(prog) is None)

        plain = subprocess.run([prog], capture_output=True, text=True, timeout=10).stdout
        check("without the shim, the kernel answers",
              "0x89c2 -1" in plain and "vlan-cmd-10 Package not installed" in plain
              and "init_module Function not implemented" in plain, plain)

        e = shim.env(log=log, shim_path=so, ioctl="0x89c2:0:40,0x8983/10:0:64,0x8983/0:EPERM",
                     replies={"0x89c2": "16:efbeadde"}, module="0", release="2.6.36",
                     machine="mips")
        out = subprocess.run([prog], capture_output=True, text=True, timeout=10,
                             env=dict(os.environ, **e)).stdout
        want = ("0x89c2 0 ivalue=0xdeadbeef\nvlan-cmd-10 0\nvlan-cmd-0 Operation not permitted\n"
                "SIOCGIFFLAGS-lo 0\ninit_module 0\ndelete_module 0\nuname 2.6.36 mips\n")
        check("faked ioctls, reply, errno, pass-through, modules, uname", out == want, out)
        lines = open(log).read().splitlines()
        check("one log line per faked call", len(lines) == 5, lines)
        check("the ioctl record is logged",
              lines[0].startswith("ioctl fd=3 req=0x89c2 cmd=") and " len=40 arg=65746830" in lines[0]
              and lines[1].startswith("ioctl fd=3 req=0x8983 cmd=10 result=0 len=64 arg=0a000000")
              and "cmd=0 result=EPERM" in lines[2], lines[:3])
        check("module calls are logged",
              lines[3] == 'init_module len=100 head=7f454c46787878787878787878787878 '
                          'params="debug=1" result=0'
              and lines[4] == 'delete_module name="foo" flags=0x800 result=0', lines[3:])

        os.unlink(log)
        e = shim.env(log=log, shim_path=so, module="EEXIST", klog="4,5")
        userns = shim.in_user_ns([prog, "klog"])
        r = subprocess.run(userns, capture_output=True, text=True, timeout=10,
                           env=dict(os.environ, **e))
        if r.returncode != 0 and "unshare" in r.stderr:
            print(f"skip the kernel-log check: no user namespace ({r.stderr.strip()})")
        else:
            check("klogctl 5 is faked (inside a user namespace) and modules fail as asked",
                  "klogctl-5 0" in r.stdout and "init_module File exists" in r.stdout
                  and "klogctl type=5 len=0 result=0" in open(log).read(), r.stdout + r.stderr)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
