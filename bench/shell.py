#!/usr/bin/env python3
"""Benchmarks of the shell: script workloads run by our sh and by this machine's shells.

Each workload is a generated, deterministic script. Our sh (build/<dir>/links/sh) and the
peer shells found here (mksh, dash, bash --posix) run it alternately; the median wall time
of each, the ratio ours/peer and the peak resident memory are printed (bench/run.py's
runner). With --callgrind each shell also runs the script once under callgrind and its
instruction count (the shell process alone, children not traced) is shown, and each
ratio ours/peer with the instruction ratio beside the time: stable where times are noisy.
With --rounds N each comparison runs N times and the N time ratios are listed.
Benchmarks are not tests: nothing fails on a slow figure.

    bench/shell.py [--build build/release] [--runs 7] [--rounds 1] [--quick] [--callgrind]
                   [WORKLOAD...]

Workloads: arith (arithmetic loop), func (function calls), string (parameter expansion
and case patterns), subst (command substitution of a builtin), test (a loop calling [),
test-exec (the same loop, every shell running a [ program: ours, or this machine's
for the peers), exec (fork and exec of an external command), boot (a boot-style script: sourced files,
loops over lists, here-documents, while read over a config file), idle (the resident
memory of an interactive shell waiting at its prompt on a pty).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (bench/run.py: Tool, compare, build_launcher)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def script_arith(n):
    return f"""i=0 s=0
while case $i in {n}) false;; *) true;; esac; do
  i=$((i + 1)); s=$(( (s + i * 7) % 1000003 ))
done
"""


def script_func(n):
    return f"""inc() {{ r=$(($1 + 1)); }}
i=0
while case $i in {n}) false;; *) true;; esac; do inc $i; i=$r; done
"""


def script_string(n):
    return f"""p=/usr/local/lib/libexample.so.1.2.3 i=0 c=0
while case $i in {n}) false;; *) true;; esac; do
  b=${{p##*/}} d=${{p%/*}} v=${{b#*.so.}} m=${{v%%.*}}
  case $b in *.so.*) c=$((c + ${{#m}}));; esac
  case $d in /usr/*) ;; *) c=0;; esac
  i=$((i + 1))
done
"""


def script_subst(n):
    return f"""i=0
while case $i in {n}) false;; *) true;; esac; do x=$(pwd); i=$((i + 1)); done
"""


def script_test(n):
    return f"""i=0
while [ $i -lt {n} ]; do i=$((i + 1)); done
"""


def script_test_exec(n):
    # $1 is the [ program: each shell runs its own side's as a file, so that the loop is
    # fork-bound for every shell (ours has no built-in [; the peers' built-in is in "test").
    return f"""t=$1 i=0
while "$t" $i -lt {n} ]; do i=$((i + 1)); done
"""


def script_exec(n):
    return f"""i=0
while case $i in {n}) false;; *) true;; esac; do /bin/true; i=$((i + 1)); done
"""


def boot_files(tmp, n):
    """A boot-style script with its sourced files and config file."""
    conf = os.path.join(tmp, "boot.conf")
    with open(conf, "w") as f:
        for i in range(n):
            f.write(f"key{i}=value{i} # comment {i}\n")
            if i % 10 == 0:
                f.write("\n# a comment line\n")
    lib = os.path.join(tmp, "functions.sh")
    with open(lib, "w") as f:
        f.write("log() { : \"$*\"; }\n"
                "setvar() { eval \"cfg_$1=\\$2\"; }\n"
                "is_enabled() { case $1 in yes|on|1) return 0;; esac; return 1; }\n")
    script = f""". {lib}
for svc in network firewall dnsmasq syslog telnetd tftpd ntp cron dropbear upnp; do
  log starting $svc
  is_enabled yes && setvar $svc on
done
while read line; do
  case $line in ''|'#'*) continue;; esac
  k=${{line%%=*}} rest=${{line#*=}} v=${{rest%% *}}
  setvar "$k" "$v"
done < {conf}
for i in 1 2 3 4 5 6 7 8 9 10; do
  cat <<EOF > /dev/null
interface eth$i
  address 192.168.$i.1
  netmask 255.255.255.0
EOF
  . {lib}
done
"""
    return script


WORKLOADS = {
    "arith": (script_arith, 100000),
    "func": (script_func, 50000),
    "string": (script_string, 30000),
    "subst": (script_subst, 2000),
    "test": (script_test, 2000),
    "test-exec": (script_test_exec, 2000),
    "exec": (script_exec, 2000),
    "boot": (None, 2000),
    "idle": (None, 0),
}


def peers():
    found = []
    for name, argv in (("mksh", ["mksh"]), ("dash", ["dash"]), ("bash", ["bash", "--posix"])):
        p = shutil.which(argv[0])
        if p:
            found.append((name, [p] + argv[1:]))
    return found


def idle_memory(sh, tmp):
    """Resident memory of each shell sitting idle at its prompt on a pty, interactive."""
    import pty
    import select
    import signal
    import time
    shells = [("ours", [sh, "-i"])]
    extra = {"mksh": ["-i"], "dash": ["-i"], "bash": ["--norc", "--noprofile", "-i"]}
    for label, argv in peers():
        shells.append((label, argv + extra.get(label, ["-i"])))
    env = {"PATH": os.environ["PATH"], "HOME": tmp, "TERM": "xterm",
           "HISTFILE": os.path.join(tmp, "history")}
    print("sh idle: resident memory of an interactive shell at its prompt")
    figures = {}
    for label, argv in shells:
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(argv[0], argv, env)
        seen, deadline = b"", time.time() + 5
        while time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 0.5)
            if not r:
                if seen:
                    break
                continue
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
        rss = hwm = 0
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                if line.startswith("VmHWM:"):
                    hwm = int(line.split()[1])
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)
        figures[label] = rss
        print(f"  {label:<5} resident {rss:>6} KB  peak {hwm:>6} KB  {' '.join(argv)}")
    for label in figures:
        if label != "ours" and figures[label]:
            print(f"  ratio ours/{label}: {figures['ours'] / figures[label]:.2f}")
    print()


def peer_bracket():
    """This machine's own [ program (not ours, which is first on PATH)."""
    for d in ("/usr/bin", "/bin"):
        p = os.path.join(d, "[")
        if os.access(p, os.X_OK):
            return p
    return "/usr/bin/["


def callgrind_count(argv, env):
    """Instructions of the shell process itself: forked children (command substitution,
    subshells) print their own totals, told apart by their process ids."""
    if not shutil.which("valgrind"):
        return None
    p = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=env)
    _, err = p.communicate()
    m = re.search(rb"==%d== Collected : (\d+)" % p.pid, err)
    return int(m.group(1)) if m else None


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("workloads", nargs="*", metavar="WORKLOAD")
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--quick", action="store_true", help="tiny scripts and few runs")
    p.add_argument("--callgrind", action="store_true", help="also count instructions")
    p.add_argument("--rounds", type=int, default=1,
                   help="repeat each comparison, to see how much the time ratio moves")
    args = p.parse_args()
    links = os.path.join(os.path.abspath(args.build), "links")
    sh = os.path.join(links, "sh")
    if not os.path.exists(sh):
        print(f"bench/shell: no {sh}: build first", file=sys.stderr)
        return 1
    unknown = [w for w in args.workloads if w not in WORKLOADS]
    if unknown:
        p.error(f"unknown workload {unknown[0]!r} (one of {', '.join(WORKLOADS)})")
    runs = 2 if args.quick else args.runs
    # Our links first, as on the device: [ and the other applets come from us.
    os.environ["PATH"] = links + ":" + os.environ.get("PATH", "/usr/bin:/bin")
    with tempfile.TemporaryDirectory(prefix="zx-bench-sh-") as tmp:
        run.build_launcher(tmp)
        for name in args.workloads or list(WORKLOADS):
            if name == "idle":
                idle_memory(sh, tmp)
                continue
            make, n = WORKLOADS[name]
            if args.quick:
                n = max(n // 1000, 5)
            text = boot_files(tmp, n) if name == "boot" else make(n)
            path = os.path.join(tmp, name + ".sh")
            with open(path, "w") as f:
                f.write(text)
            ours_extra, peer_extra = [], []
            if name == "test-exec":
                ours_extra = [os.path.join(links, "[")]
                peer_extra = [peer_bracket()]
            tools = [run.Tool("ours", [sh, path] + ours_extra)]
            tools += [run.Tool(label, argv + [path] + peer_extra) for label, argv in peers()]
            rounds = 1 if args.quick else max(args.rounds, 1)
            time_ratios = {t.label: [] for t in tools[1:]}
            for r in range(rounds):
                title = f"sh {name} (n={n})" + (f" round {r + 1}/{rounds}" if rounds > 1 else "")
                run.compare(title, tools, runs, warmup=0 if args.quick else 1)
                base = statistics.median(tools[0].times)
                for t in tools[1:]:
                    time_ratios[t.label].append(base / statistics.median(t.times))
            counts = {}
            if args.callgrind and not args.quick:
                for t in tools:
                    counts[t.label] = callgrind_count(t.argv, os.environ)
                    if counts[t.label]:
                        print(f"  instructions {t.label:<5} {counts[t.label]:>14,}")
            if rounds > 1 or counts:
                # Each ratio with its instruction count beside the time (the time ratios
                # of every round, lowest to highest, when there were several).
                for t in tools[1:]:
                    times = " ".join(f"{x:.2f}" for x in sorted(time_ratios[t.label]))
                    line = f"  ours/{t.label}: time {times}"
                    if counts.get("ours") and counts.get(t.label):
                        line += f"  instructions {counts['ours'] / counts[t.label]:.2f}"
                    print(line)
                print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
