#!/usr/bin/env python3
# label: harness
"""The UDP relay's self-test: datagrams pass both ways, the server's new port is
followed, a duplicated datagram arrives twice."""

import sys

import udprelay

if __name__ == "__main__":
    udprelay._selftest()
    sys.exit(0)
