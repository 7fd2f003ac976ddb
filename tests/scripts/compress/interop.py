#!/usr/bin/env python3
# Interoperability of our gzip, gunzip and zcat with the machine's gzip and with zlib,
# both ways, on data of many shapes; and compress (LZW) files written by an encoder of
# that format kept here, since no compress program may be on the machine.
# label: interop
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zlib

BIN = os.environ.get("ZX_BIN")
if not BIN or not os.path.isdir(BIN):
    print("SKIP: ZX_BIN is not set")
    sys.exit(77)
GZIP = shutil.which("gzip", path="/usr/bin:/bin")
failures = []


def ours(name, *args, data=None, cwd=None):
    return subprocess.run([os.path.join(BIN, name), *args], input=data, capture_output=True,
                          cwd=cwd, timeout=300)


def check(what, cond, detail=""):
    if not cond:
        failures.append(f"{what}: {detail}")
        print(f"FAIL {what} {detail}")


def shapes():
    rnd = random.Random(1952)
    text = b"".join(b"line %d of some text with words that repeat\n" % (i % 97) for i in range(3000))
    yield "empty", b""
    yield "one-byte", b"x"
    yield "two-bytes", b"xy"
    yield "three-bytes", b"xyz"
    yield "zeros-100k", bytes(100000)
    yield "run-258", b"a" * 258
    yield "run-259", b"a" * 259
    yield "text", text
    yield "random-70k", bytes(rnd.getrandbits(8) for _ in range(70000))
    yield "random-small-alphabet", bytes(rnd.choice(b"ab") for _ in range(50000))
    yield "sawtooth", bytes(i % 251 for i in range(200000))
    # Longer than the window, with repeats at distances near its limit.
    block = bytes(rnd.getrandbits(8) for _ in range(32000))
    yield "repeats-near-window", block + block + text[:5000] + block
    yield "mixed", text[:20000] + bytes(rnd.getrandbits(8) for _ in range(20000)) + bytes(30000) + text
    yield "binary", open(os.environ.get("ZX_ZENTRIX", "/bin/sh"), "rb").read()[:400000]


def gzip_member_with_fields(payload, flags):
    """A gzip member written here, with the optional header fields of RFC 1952."""
    d = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = d.compress(payload) + d.flush()
    head = bytearray(b"\x1f\x8b\x08" + bytes([flags]) + b"\x00\x00\x00\x00\x00\x03")
    if flags & 0x04:
        head += (5).to_bytes(2, "little") + b"extra"
    if flags & 0x08:
        head += b"stored-name\x00"
    if flags & 0x10:
        head += b"a comment\x00"
    if flags & 0x02:
        head += (zlib.crc32(bytes(head)) & 0xFFFF).to_bytes(2, "little")
    return bytes(head) + body + zlib.crc32(payload).to_bytes(4, "little") + \
        (len(payload) & 0xFFFFFFFF).to_bytes(4, "little")


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0
        self.rel = 0  # bits since the start of the current group run

    def put(self, code, width):
        self.acc |= code << self.n
        self.n += width
        self.rel += width
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def pad_group(self, width):
        group = width * 8
        while self.rel % group:
            self.put(0, 1)
        self.rel = 0

    def finish(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def lzw_compress(data, maxbits=16, block_mode=True, clear_every=None):
    """The compress format: codes from 9 bits up to maxbits, padded to the end of their
    group of eight when the width changes or after CLEAR, as the decoder expects."""
    w = BitWriter()
    maxmax = 1 << maxbits
    n_bits, maxcode = 9, 511
    free = 257 if block_mode else 256  # what the decoder's free code will be
    first = True
    table = {bytes([i]): i for i in range(256)}
    emitted = 0

    def emit(code):
        nonlocal n_bits, maxcode, free, first
        if free > maxcode:
            w.pad_group(n_bits)
            n_bits += 1
            maxcode = maxmax if n_bits == maxbits else (1 << n_bits) - 1
        w.put(code, n_bits)
        if not first and free < maxmax:
            free += 1
        first = False

    def clear():
        nonlocal n_bits, maxcode, free, table
        emit_raw = 256
        if free > maxcode:
            w.pad_group(n_bits)
            n_bits += 1
            maxcode = maxmax if n_bits == maxbits else (1 << n_bits) - 1
        w.put(emit_raw, n_bits)
        w.pad_group(n_bits)
        n_bits, maxcode = 9, 511
        free = 256
        table = {bytes([i]): i for i in range(256)}

    cur = b""
    for byte in data:
        nxt = cur + bytes([byte])
        if nxt in table:
            cur = nxt
            continue
        emit(table[cur])
        emitted += 1
        if free < maxmax:
            table[nxt] = free
        cur = bytes([byte])
        if block_mode and clear_every and emitted % clear_every == 0:
            emit(table[cur])
            cur = b""
            clear()
    if cur:
        emit(table[cur])
    header = bytes([0x1F, 0x9D, maxbits | (0x80 if block_mode else 0)])
    return header + w.finish()


tmp = tempfile.mkdtemp(prefix="zx-compress-")
try:
    # 1. our gzip -> the machine's gzip and zlib, byte for byte; and back through ours.
    for name, data in shapes():
        r = ours("gzip", "-c", data=data)
        check(f"gzip {name}", r.returncode == 0, r.stderr.decode(errors="replace"))
        gz = r.stdout
        check(f"gzip {name} header", gz[:4] == b"\x1f\x8b\x08\x00" and gz[8:10] == b"\x02\x03")
        check(f"zlib reads {name}", zlib.decompress(gz, 31) == data)
        if GZIP:
            p = subprocess.run([GZIP, "-dc"], input=gz, capture_output=True)
            check(f"gzip -d reads {name}", p.returncode == 0 and p.stdout == data, p.stderr.decode())
        back = ours("zcat", data=gz)
        check(f"our zcat reads {name}", back.returncode == 0 and back.stdout == data,
              back.stderr.decode(errors="replace"))
        # 2. the machine's gzip at every level -> ours.
        if GZIP and name in ("text", "random-70k", "mixed", "zeros-100k", "empty", "binary"):
            for level in range(1, 10):
                p = subprocess.run([GZIP, f"-{level}", "-c"], input=data, capture_output=True)
                r = ours("gunzip", "-c", data=p.stdout)
                check(f"gunzip of gzip -{level} {name}", r.returncode == 0 and r.stdout == data,
                      r.stderr.decode(errors="replace"))
        # zlib's own streams: other block choices (stored-only at level 0, Huffman only).
        for level, strategy in ((0, zlib.Z_DEFAULT_STRATEGY), (1, zlib.Z_HUFFMAN_ONLY),
                                (9, zlib.Z_RLE), (9, zlib.Z_FIXED)):
            c = zlib.compressobj(level, zlib.DEFLATED, 31, 9, strategy)
            gz = c.compress(data) + c.flush()
            r = ours("zcat", data=gz)
            check(f"zcat of zlib level {level} strategy {strategy} {name}",
                  r.returncode == 0 and r.stdout == data, r.stderr.decode(errors="replace"))

    # 3. headers with optional fields, and several members one after another.
    payload = b"fields in the header\n" * 50
    for flags in (0x02, 0x04, 0x08, 0x10, 0x1E, 0xFE & 0x1E):
        r = ours("zcat", data=gzip_member_with_fields(payload, flags))
        check(f"header flags {flags:#x}", r.returncode == 0 and r.stdout == payload,
              r.stderr.decode(errors="replace"))
    if GZIP:
        parts = [b"first member\n", b"", b"third\n" * 1000]
        joined = b"".join(subprocess.run([GZIP, "-c"], input=p, capture_output=True).stdout
                          for p in parts)
        r = ours("gunzip", "-c", data=joined)
        check("members one after another", r.stdout == b"".join(parts) and r.returncode == 0,
              r.stderr.decode(errors="replace"))
        # The name gzip stored is not used: the output name comes from the file's name.
        path = os.path.join(tmp, "stored")
        with open(path, "wb") as f:
            f.write(b"named\n")
        subprocess.run([GZIP, "-N", path], check=True)
        os.rename(path + ".gz", os.path.join(tmp, "other.gz"))
        r = ours("gunzip", "other.gz", cwd=tmp)
        check("name from the file", r.returncode == 0 and os.path.exists(os.path.join(tmp, "other"))
              and not os.path.exists(path), r.stderr.decode(errors="replace"))

    # 4. compress files: every width, block mode and not, with CLEAR codes.
    text = b"".join(b"%d compress me, compress me again %d\n" % (i, i % 13) for i in range(20000))
    rnd = random.Random(7)
    noise = bytes(rnd.getrandbits(8) for _ in range(150000))
    lzw_cases = [("12 bits (header 0x8C)", text[:60000], 12, True, None)]
    for bits in range(9, 17):
        lzw_cases.append((f"{bits} bits", text[:200000], bits, True, None))
    lzw_cases += [
        ("16 bits, table fills", noise + text, 16, True, None),
        ("no block mode", text[:100000], 16, False, None),
        ("no block mode, 10 bits", noise[:50000], 10, False, None),
        ("CLEAR codes", text[:150000], 16, True, 3000),
        ("CLEAR codes at 12 bits", noise[:80000] + text[:40000], 12, True, 777),
        ("KwKwK runs", b"a" * 70000 + b"ab" * 20000, 16, True, None),
        ("empty", b"", 16, True, None),
        ("one byte", b"z", 16, True, None),
    ]
    for what, data, bits, block, clear in lzw_cases:
        z = lzw_compress(data, bits, block, clear)
        r = ours("zcat", data=z)
        check(f"LZW {what}", r.returncode == 0 and r.stdout == data,
              f"status {r.returncode} {r.stderr.decode(errors='replace')} {len(r.stdout)}/{len(data)}")
    # As a file: FILE.Z becomes FILE, FILE.Z removed.
    zpath = os.path.join(tmp, "old.Z")
    with open(zpath, "wb") as f:
        f.write(lzw_compress(text[:5000], 12))
    r = ours("gunzip", "old.Z", cwd=tmp)
    with open(os.path.join(tmp, "old"), "rb") as f:
        got = f.read()
    check("gunzip FILE.Z", r.returncode == 0 and got == text[:5000] and not os.path.exists(zpath),
          r.stderr.decode(errors="replace"))
    # Damaged LZW data: a message, status 255, the output removed, the input kept.
    bad = bytearray(lzw_compress(text[:20000], 16))
    bad[5:8] = b"\xff\xff\xff"  # 9-bit codes of 511 while the table is nearly empty
    bpath = os.path.join(tmp, "bad.Z")
    with open(bpath, "wb") as f:
        f.write(bad)
    r = ours("gunzip", "bad.Z", cwd=tmp)
    check("damaged LZW", r.returncode == 255 and os.path.exists(bpath)
          and not os.path.exists(os.path.join(tmp, "bad"))
          and r.stderr.endswith(b"gunzip: uncompress: corrupt input\n"),
          f"status {r.returncode} {r.stderr!r}")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("PASS")
