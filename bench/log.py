#!/usr/bin/env python3
"""Benchmark: the log flood in full, syslogd against rsyslogd from Debian on the same flood.

N writers (half sending datagrams, half logger reading standard input) flood the socket
/var/log/log for a bounded time, inside private namespaces (as root), first against our
syslogd writing its file and a remote copy to a UDP listener, then against the ring with
two logread -f readers (and once the file alone, the figure compared) (one killed on the way, and syslogd killed at the end), then
against rsyslogd (imuxsock on the same socket, omfile). Prints sent, written, lost, the
sustained messages per second and the resident size at idle and at the peak, and the
ratios ours/peer. Not a test: nothing fails on a slow figure (a lost line is reported).

    bench/log.py [--build build/release] [--writers 8] [--seconds 10] [--quick]
"""

import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests/scripts/logging"), os.path.join(ROOT, "tests/harness")]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    p.add_argument("--writers", type=int, default=8)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--quick", action="store_true", help="2 writers for half a second")
    args = p.parse_args()
    if not os.environ.get("ZG_LOG_INSIDE"):
        build = os.path.abspath(args.build)
        os.environ.setdefault("ZX_BIN", os.path.join(build, "links"))
        os.environ.setdefault("ZX_PROGRAMS", os.path.join(build, "programs"))
        os.environ["PYTHONPATH"] = ":".join(sys.path[:2] + [os.environ.get("PYTHONPATH", "")])
        if os.geteuid() != 0:
            sys.exit("bench/log.py: needs root (namespaces)")
    import _flood
    import _logbox as lb
    lb.enter()
    writers, seconds = (2, 0.5) if args.quick else (args.writers, args.seconds)
    report = {}
    alone = _flood.file_phase(writers, seconds, {}, remote=False)
    _flood.file_phase(writers, seconds, report)
    _flood.ring_phase(writers, seconds, report)
    _flood.rsyslog_phase(writers, seconds, report)
    print(f"flood: {writers} writers for {seconds} s")
    print(f"  syslogd : sent {report['sent']} written {report['written']} lost {report['lost']} "
          f"remote {report['remote']}  {report['rate']}/s  rss idle {report['rss_idle_kib']} KiB "
          f"peak {report['rss_peak_kib']} KiB")
    print(f"  file only: sent {alone['sent']} written {alone['written']} lost {alone['lost']} "
          f"{alone['rate']}/s")
    print(f"  ring    : sent {report['ring_sent']} held at the end {report['ring_lines_held']} "
          f"lines, readers printed {report['reader_lines']}")
    if "rsyslog_rate" in report:
        print(f"  rsyslogd: sent {report['rsyslog_sent']} written {report['rsyslog_written']} "
              f"{report['rsyslog_rate']}/s  rss idle {report['rsyslog_rss_idle_kib']} KiB "
              f"peak {report['rsyslog_rss_peak_kib']} KiB")
        ratio = lambda a, b: f"{a / b:.2f}" if a and b else "-"   # noqa: E731
        print(f"  ratio ours/peer: rate {ratio(alone['rate'], report['rsyslog_rate'])} (file only) "
              f"rss idle {ratio(report['rss_idle_kib'], report['rsyslog_rss_idle_kib'])} "
              f"rss peak {ratio(report['rss_peak_kib'], report['rsyslog_rss_peak_kib'])}")
    else:
        print("  rsyslogd:", report.get("rsyslog"))
    lb.finish()


if __name__ == "__main__":
    main()
