#!/usr/bin/env python3
# label: peer
"""Our expr and test against the machine's on random expressions where both agree by
design: small integers, texts of letters, the string functions and anchored matches
without "^" for expr; the grammar with texts, integers and files for test (parentheses one level deep). Standard
output and status are compared. A fixed seed keeps the runs the same."""

import os
import random
import subprocess
import sys

NUMBERS = ["0", "1", "2", "7", "10", "-3", "42"]
TEXTS = ["a", "abc", "b", "xyz", "ab"]


def expr_operand(rnd, depth):
    if depth > 2 or rnd.random() < 0.4:
        return [rnd.choice(NUMBERS + TEXTS)]
    kind = rnd.choice(["arith", "cmp", "paren", "len", "substr", "index", "match"])
    if kind == "arith":
        return ["("] + [rnd.choice(NUMBERS), rnd.choice(["+", "-", "*"]), rnd.choice(NUMBERS)] + [")"]
    if kind == "cmp":
        return ["("] + expr_operand(rnd, depth + 1) + [rnd.choice(["<", "<=", "=", "!=", ">=", ">"])] + \
               expr_operand(rnd, depth + 1) + [")"]
    if kind == "paren":
        return ["("] + expr_operand(rnd, depth + 1) + [")"]
    if kind == "len":
        return ["length", rnd.choice(TEXTS)]
    if kind == "substr":
        return ["substr", rnd.choice(TEXTS), rnd.choice(["1", "2", "3", "0", "9"]), rnd.choice(["1", "2", "5", "0"])]
    if kind == "index":
        return ["index", rnd.choice(TEXTS), rnd.choice(TEXTS)]
    return [rnd.choice(TEXTS), ":", rnd.choice(["a", "a.", "\\(b\\)", "a\\(.*\\)", ".*c", "x*"])]


def test_expression(rnd, depth):
    if depth > 2 or rnd.random() < 0.5:
        kind = rnd.choice(["str", "int", "unary", "file"])
        if kind == "str":
            return [rnd.choice(TEXTS), rnd.choice(["=", "!="]), rnd.choice(TEXTS)]
        if kind == "int":
            return [rnd.choice(NUMBERS), rnd.choice(["-eq", "-ne", "-lt", "-le", "-gt", "-ge"]), rnd.choice(NUMBERS)]
        if kind == "unary":
            return [rnd.choice(["-n", "-z"]), rnd.choice(TEXTS + [""])]
        return [rnd.choice(["-e", "-f", "-d", "-r"]), rnd.choice(["/", "/etc/passwd", "/nonexistent"])]
    # Parentheses right inside parentheses are read differently by coreutils' test.
    kind = rnd.choice(["not", "and", "or", "paren"] if depth == 0 else ["not", "and", "or"])
    if kind == "not":
        return ["!"] + test_expression(rnd, depth + 1)
    if kind == "paren":
        return ["("] + test_expression(rnd, depth + 1) + [")"]
    return test_expression(rnd, depth + 1) + ["-a" if kind == "and" else "-o"] + test_expression(rnd, depth + 1)


def main():
    bin_dir = os.environ.get("ZX_BIN")
    if not bin_dir or not os.path.exists("/usr/bin/expr") or not os.path.exists("/usr/bin/test"):
        return 77
    bin_dir = os.path.abspath(bin_dir)
    rnd = random.Random(5)
    env = dict(os.environ, LC_ALL="C")
    failures = 0
    for case in range(600):
        if case % 2:
            tool, words = "test", test_expression(rnd, 0)
        else:
            tool, words = "expr", expr_operand(rnd, 0)
        a = subprocess.run([os.path.join(bin_dir, tool)] + words, capture_output=True, env=env, timeout=20)
        b = subprocess.run(["/usr/bin/" + tool] + words, capture_output=True, env=env, timeout=20)
        if a.stdout != b.stdout or a.returncode != b.returncode:
            failures += 1
            print(f"{tool} {words!r}: ours ({a.returncode}) {a.stdout!r} {a.stderr!r}, "
                  f"peer ({b.returncode}) {b.stdout!r} {b.stderr!r}")
            if failures > 10:
                break
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
