#!/usr/bin/env python3
"""Writes the fuzzer's seed books into tests/fuzz/corpus: small trees shaped like real books.

Each seed starts with the layout byte 0 (entries from 900 on) followed by 28-byte entries."""
import os
import struct

ROOT = 900


def square(name):
    return (int(name[1:]) - 1) * 8 + ord(name[0]) - ord("a")


def entry(move, first_child=-1, next_sibling=-1, promotion=0):
    if isinstance(move, str):
        move = (square(move[:2]), square(move[2:]))
    return bytes([move[0], move[1], promotion & 0xFF]) + bytes(17) + struct.pack("<ii", first_child, next_sibling)


def seed(*entries):
    return b"\0" + b"".join(entries)


SEEDS = {
    "worked_example": seed(entry("e2e4", 901, 904), entry("e7e5", 902), entry("g1f3", -1, 903),
                           entry("f1c4"), entry("d2d4")),
    "promotions": seed(entry("e7e8", 901, -1, 4), entry("e2e1", 902, -1, -4), entry("a7a8", -1, -1, 2)),
    "silent_root": seed(entry((250, 249), 901), entry("e2e4", 902), entry("e7e5")),
    "sibling_zero": seed(entry("e2e4", -1, 0)),
    "shared_answers": seed(entry("e2e4", 902, 901), entry("d2d4", 902), entry("g8f6", 903), entry("c2c4")),
    "answer_loop": seed(entry("e2e4", 901), entry("e7e5", 900)),
    "long_line": seed(*[entry("g1f3" if i % 2 == 0 else "g8f6", ROOT + i + 1 if i < 39 else -1) for i in range(40)]),
}

out = os.path.join(os.path.dirname(__file__), "corpus")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
