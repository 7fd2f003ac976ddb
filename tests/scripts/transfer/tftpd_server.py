#!/usr/bin/env python3
# label: transfer
"""Our tftpd, started with its UDP socket on descriptor 3, against real clients (tftp-hpa,
and curl's tftp:// which sends options) and a raw client for bad input: configuration
and image uploads through the image library stand-in, block-size boundaries, the buffer
limit, modes, read requests, malformed requests, wrong and repeated blocks, runts, a
client that sends ERROR or stops halfway (nothing reaches the flash folder), -v levels
and SIGTERM. The cases run side by side, each with its own server and folder.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import zxrun
from _tftp_common import ENV, check, data, error, fields, finish, pattern
from _tftpd_common import Raw, Server, image, wrq

IMAGE_BUFFER = 4194304 + 256
CASES = []


def case(fn):
    CASES.append(fn)
    return fn


def hpa_put(srv, local, remote="upload"):
    return subprocess.run(["tftp", "-m", "binary", "127.0.0.1", str(srv.port), "-c", "put",
                           local, remote], capture_output=True, text=True, timeout=60,
                          cwd=os.path.dirname(local))


def text_body(size):
    line = b"option value=1234567890 # configuration line\n"
    return (line * (size // len(line) + 1))[:size]


@case
def config_by_tftp_hpa(d):
    body = text_body(1000)
    local = os.path.join(d, "cfg.txt")
    open(local, "wb").write(body)
    with Server(d, ["-v", "2"]) as srv:
        r = hpa_put(srv, local, "../../etc/whatever")
        out, err, rc = srv.finish()
        flashed = srv.flashed()
        msgs = srv.messages()
    stored = open(os.path.join(srv.flash, "config.bin"), "rb").read() \
        if "config.bin" in flashed else None
    return [
        ("config 1000 bytes: client ok", r.returncode == 0 and not r.stderr, repr(r)),
        ("config: output", out == "65536 bytes allocated for image\n"
         "Total upload size: 1000 bytes\n" and rc == 0, repr((out, rc))),
        ("config: written whole to config.bin, whatever the name", stored == body, flashed),
        ("config: no load messages", msgs == ["26 init", "26 write-image config.bin 1000"],
         msgs),
        ("-v 2 logs the classification", "7 tftpd_receive:" in err and
         ": isConfigFile = 1\n" in err and "5 tftpd_receive:" in err and
         "request from 127.0.0.1:" in err, err),
    ]


@case
def image_by_tftp_hpa(d):
    body = image(pattern(3 * 1024 * 1024 + 5))
    local = os.path.join(d, "fw.img")
    open(local, "wb").write(body)
    with Server(d) as srv:
        r = hpa_put(srv, local)
        out, err, rc = srv.finish()
        msgs = srv.messages()
    stored = open(os.path.join(srv.flash, "image.bin"), "rb").read() \
        if os.path.exists(os.path.join(srv.flash, "image.bin")) else None
    return [
        ("image 3 MB: client ok", r.returncode == 0, repr(r)),
        ("image: output", out == f"{IMAGE_BUFFER} bytes allocated for image\n"
         f"Total upload size: {len(body)} bytes\n" and rc == 0 and err == "", repr((out, err))),
        ("image: written", stored == body),
        ("image: load messages around the write", msgs == [
            "26 init", "26 load-starting lo", f"26 write-image image.bin {len(body)}",
            "26 load-done"], msgs),
        ("image: no temporary file left", os.listdir(srv.flash) == ["image.bin"]),
    ]


@case
def image_by_curl(d):
    if not shutil.which("curl"):
        return []
    body = image(pattern(512 * 4 - 4))   # exactly 4 blocks: an empty fifth one ends it
    local = os.path.join(d, "fw.img")
    open(local, "wb").write(body)
    with Server(d) as srv:
        r = subprocess.run(["curl", "-sS", "-T", local, f"tftp://127.0.0.1:{srv.port}/fw"],
                           capture_output=True, text=True, timeout=60)
        out, err, rc = srv.finish()
    stored = os.path.join(srv.flash, "image.bin")
    return [
        ("curl (with options) uploads 4 full blocks", r.returncode == 0 and
         os.path.exists(stored) and open(stored, "rb").read() == body, repr((r, out, err))),
        ("curl: total counts the empty last block", f"Total upload size: {len(body)} bytes\n"
         in out),
    ]


@case
def bad_crc(d):
    body = bytearray(image(pattern(5000)))
    body[100] ^= 1
    local = os.path.join(d, "bad.img")
    open(local, "wb").write(bytes(body))
    with Server(d) as srv:
        r = hpa_put(srv, local)
        out, err, rc = srv.finish()
        msgs = srv.messages()
    return [
        ("bad CRC: the transfer itself completes", r.returncode == 0, repr(r)),
        ("bad CRC: refused", out.endswith("Total upload size: 5004 bytes\n"
                                          "Tftp Image failed: Illegal image.\n"), out),
        ("bad CRC: flash untouched, load-done still sent",
         srv.flashed() == [] and msgs[-1] == "26 load-done", repr(msgs)),
    ]


@case
def short_first_block(d):
    with Server(d) as srv:
        c = Raw(srv.port)
        c.send(wrq())
        a0 = c.expect_ack(0)
        c.send(data(1, b"x" * 100))
        a1 = c.expect_ack(1)
        out, err, rc = srv.finish()
        msgs = srv.messages()
        c.close()
    return [
        ("short first block: acknowledged", a0 and a1),
        ("short first block: output", out == "Total upload size: 100 bytes\n"
         "Tftp Image failed: Illegal image.\n" and rc == 0, repr(out)),
        ("short first block: logged at level 3",
         err.startswith("3 tftpd_receive:") and
         "first packet too short, byteRd=100 default block size=512\n" in err, err),
        ("short first block: nothing written", srv.flashed() == []
         and "26 load-done" in msgs, msgs),
    ]


def overflow(d, size):
    # the configuration area is 1024 bytes: an upload of `size` bytes does not fit
    body = text_body(size)
    with Server(d, env={"RVN_CONFIG_FLASH_SIZE": "1024"}) as srv:
        c = Raw(srv.port)
        c.send(wrq())
        acks = [c.expect_ack(0)]
        block = 1
        for i in range(0, size + 1, 512):
            c.send(data(block, body[i:i + 512]))
            acks.append(c.expect_ack(block, timeout=1.5))
            block += 1
        out, err, rc = srv.finish()
        c.close()
    return acks, out, srv.flashed()


@case
def upload_equal_to_buffer(d):
    acks, out, flashed = overflow(d, 1024)
    return [("an upload equal to the buffer is refused",
             out == "1024 bytes allocated for image\nImage could not fit into 1024 byte "
             "buffer.\n" and flashed == [] and acks[:3] == [True, True, False], repr((acks, out)))]


@case
def upload_larger_than_buffer(d):
    acks, out, flashed = overflow(d, 3000)
    return [("an upload larger than the buffer is refused", "Image could not fit into 1024 "
             "byte buffer.\n" in out and flashed == [] and acks[:2] == [True, True] and
             not acks[2], repr((acks, out)))]


def one_request(d, packet, args=()):
    with Server(d, args) as srv:
        c = Raw(srv.port)
        c.send(packet)
        reply = c.recv()
        out, err, rc = srv.finish()
        c.close()
    return reply, out, rc


@case
def modes_and_requests(d):
    rows = []
    for name, packet, want_reply, want_out in [
        ("netascii is refused", wrq(mode=b"netascii"), error(4, b"Illegal TFTP operation"),
         "Only support 'bin' mode. Type 'bin' at tftp client\n"),
        ("a request without NULs", b"\0\2" + b"f" * 200, error(4, b"Illegal TFTP operation"),
         "Only support 'bin' mode. Type 'bin' at tftp client\n"),
        ("a request without a mode", b"\0\2name\0", error(4, b"Illegal TFTP operation"),
         "Only support 'bin' mode. Type 'bin' at tftp client\n"),
        ("a read request", b"\0\1file\0octet\0", error(0, b"Get not supported"), ""),
        ("an unknown opcode gets no answer", b"\0\7file\0octet\0", None, ""),
        ("a one-byte request gets no answer", b"\2", None, ""),
        ("OCTET in capitals is accepted", wrq(mode=b"OCTET"), b"\0\4\0\0", None),
        ("64 strings and more: options ignored",
         wrq(extra=b"".join(b"opt%d\0" % i for i in range(70))), b"\0\4\0\0", None),
    ]:
        sub = os.path.join(d, str(len(rows)))
        os.mkdir(sub)
        reply, out, rc = one_request(sub, packet)
        ok = reply == want_reply and rc == 0 and (want_out is None or out == want_out)
        rows.append((name, ok, repr((reply, out, rc))))
    return rows


@case
def wrong_and_repeated_blocks(d):
    first = b"\x01" * 512
    second = b"\x02" * 512
    with Server(d, env={"RVN_IMAGE_FLASH_SIZE": "4096"}) as srv:
        c = Raw(srv.port)
        c.send(wrq())
        got = [fields(c.recv())]
        c.send(data(1, first))
        got.append(fields(c.recv()))
        c.send(data(3, b"\x03" * 512))          # ahead: ignored, never stored
        c.send(b"\0\3")                         # runt: ignored
        c.send(b"\0\4\0\1")                     # an ACK from the client: ignored
        c.send(data(1, first))                  # the block again: its ACK again
        got.append(fields(c.recv()))
        c.send(data(2, second))
        got.append(fields(c.recv()))
        tail = image(b"\x01" * 512 + second)[-4:]
        c.send(data(3, tail))
        got.append(fields(c.recv()))
        out, err, rc = srv.finish()
        c.close()
    stored = os.path.join(srv.flash, "image.bin")
    return [
        ("ACKs: 0, 1, 1 again, 2, 3", got == [(4, 0), (4, 1), (4, 1), (4, 2), (4, 3)], got),
        ("only the expected blocks are stored", os.path.exists(stored) and
         open(stored, "rb").read() == first + second + tail, repr(out)),
    ]


def first_block_sent(srv):
    """A raw client that sent the request and a full first block, both acknowledged."""
    c = Raw(srv.port)
    c.send(wrq())
    c.recv()
    c.send(data(1, b"\x01" * 512))
    c.recv()
    return c


@case
def client_error_midway(d):
    with Server(d) as srv:
        c = first_block_sent(srv)
        c.send(error(0, b"user gave up"))
        out, err, rc = srv.finish()
        c.close()
    return [("a client's ERROR ends the server, flash untouched",
             err == "tftpd: user gave up\n" and rc == 0 and srv.flashed() == [] and
             not any("write-image" in m for m in srv.messages()), repr((out, err)))]


@case
def client_stops_halfway(d):
    with Server(d) as srv:
        c = first_block_sent(srv)
        start = time.monotonic()
        out, err, rc = srv.finish(timeout=40)
        took = time.monotonic() - start
        c.close()
    return [("a client that stops: last timeout after 4 x 5 s, flash untouched",
             err == "tftpd: last timeout\n" and rc == 0 and 18 < took < 30 and
             srv.flashed() == [] and not any("write-image" in m for m in srv.messages()),
             repr((out, err, rc, took)))]


@case
def sigterm_while_waiting(d):
    with Server(d, ["-v", "1"]) as srv:
        time.sleep(0.5)
        # the launcher's timeout wrapper is the parent: signal tftpd itself
        pids = [p for p in os.listdir("/proc") if p.isdigit()]
        target = None
        for p in pids:
            try:
                if int(open(f"/proc/{p}/stat").read().split(") ")[1].split()[1]) == \
                        srv.launch.proc.pid:
                    target = int(p)
            except (OSError, IndexError, ValueError):
                pass
        if target:
            os.kill(target, signal.SIGTERM)
        out, err, rc = srv.finish(timeout=10)
    return [("SIGTERM: logged, exit 0", target is not None and rc == 0 and
             err.startswith("5 handler_sigterm:") and err.endswith(": received signal 15\n"),
             repr((target, out, err, rc)))]


@case
def allow_setting_refuses_loopback(d):
    reply, out, rc = one_request(d, wrq(), ["-a", "198.51.100.0/24"])
    return [("-a without the sender: ERROR 2", reply == error(2, b"Access violation") and
             rc == 0, repr((reply, out)))]


def main():
    if os.geteuid() != 0:
        print("SKIP: tftpd changes its root directory: needs root")
        return zxrun.SKIP
    if not shutil.which("tftp"):
        print("SKIP: tftp (tftp-hpa) is not installed")
        return zxrun.SKIP
    tmp = tempfile.mkdtemp(prefix="zr-tftpd-")
    try:
        with ThreadPoolExecutor(max_workers=len(CASES)) as pool:
            futures = []
            for fn in CASES:
                d = os.path.join(tmp, fn.__name__)
                os.mkdir(d)
                futures.append((fn.__name__, pool.submit(fn, d)))
            for name, f in futures:
                try:
                    rows = f.result()
                except Exception as e:  # a broken case fails, the others still report
                    rows = [(name, False, repr(e))]
                for row in rows:
                    check(row[0], row[1], row[2] if len(row) > 2 else "")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
