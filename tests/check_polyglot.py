#!/usr/bin/env python3
"""varline-polyglot against Debian's polyglot: for books of legal lines, the (key, move) pairs of
varline-polyglot's BOOK.bin must be those that `polyglot make-book -min-game 1` writes from
varline's out.pgn of the same book, and polyglot's info-book and dump-book must read BOOK.bin.

The books: the sample, small books built from lines with both castlings, en passant,
promotions and transpositions, and a book built from the lines of Debian's gnuchess-book, as
`polyglot dump-book` writes them (converted to coordinates by pgn-extract). Skipped (77) when
polyglot or pgn-extract is missing, outside CI.

  check_polyglot.py VARLINE VARLINE_POLYGLOT BUILD_BOOK SOURCE_DIR"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

varline, varline_polyglot, build_book, source = sys.argv[1:5]
GAMES = "/usr/games"


def tool(name):
    return shutil.which(name) or shutil.which(name, path=GAMES)


polyglot, pgn_extract = tool("polyglot"), tool("pgn-extract")
if not polyglot or not pgn_extract:
    print("polyglot or pgn-extract is not installed")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

# Lines in coordinates, one a line, as tools/build_book.cpp reads them.
BUILT_BOOKS = {
    "both castlings": [
        "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5 e1g1 g8f6",
        "d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7 e1c1 e8c8",
        "e2e4 e7e5 g1f3 g8f6 f1e2 f8e7 e1g1 e8g8",
    ],
    "en passant": [
        "e2e4 a7a6 e4e5 d7d5 e5d6",
        "e2e4 a7a6 e4e5 f7f5 e5f6 g7f6",
        "e2e4 a7a6 e4e5 d7d5 a2a3",  # the file counts only beside a pawn; a3 gives it up
        "a2a4 b7b5 h2h4 b5b4 c2c4 b4c3 a1a3",
        "d2d4 h7h6 d4d5 e7e5 d5e6",
    ],
    "promotions": [
        "e2e4 d7d5 e4d5 c7c6 d5c6 g8f6 c6b7 c8d7 b7a8q",
        "e2e4 d7d5 e4d5 c7c6 d5c6 g8f6 c6b7 c8d7 b7a8n",
        "e2e4 d7d5 e4d5 c7c6 d5c6 g8f6 c6b7 c8d7 b7a8r",
        "e2e4 d7d5 e4d5 c7c6 d5c6 g8f6 c6b7 c8d7 b7a8b",
        "e2e4 d7d5 e4d5 c7c6 d5c6 g8f6 c6b7 c8d7 b7a8q d8c7",
        "a2a4 b7b5 a4b5 a7a6 b5a6 c8b7 a6b7 g7g6 b7a8q",
        "h2h4 g7g5 h4g5 h7h6 g5h6 f8g7 h6g7 e7e6 h1h7 e6e5 g7h8q",
        "d2d4 e7e5 d4e5 f7f6 e5f6 d7d5 f6g7 d5d4 c2c4 d4c3 g7h8q c3b2 a2a3 b2a1q",
    ],
    "transpositions": [
        "e2e4 e7e5 g1f3 b8c6",
        "g1f3 b8c6 e2e4 e7e5",
        "g1f3 e7e5 e2e4 b8c6",
        "d2d4 d7d5 c2c4 e7e6",
        "c2c4 e7e6 d2d4 d7d5",
    ],
}


def pairs(path):
    data = open(path, "rb").read()
    if len(data) % 16:
        raise SystemExit(f"{path}: {len(data)} bytes, not whole entries")
    entries = [struct.unpack(">QHHI", data[at:at + 16]) for at in range(0, len(data), 16)]
    return entries


def run(command, cwd, **options):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, **options)


def gnuchess_lines(work):
    """The lines of Debian's gnuchess-book in coordinates, or None when it is not installed."""
    bin_path = "/usr/share/games/gnuchess/book.bin"
    if not os.path.exists(bin_path):
        return None
    games = []
    for colour in ("white", "black"):
        out = os.path.join(work, f"{colour}.txt")
        run([polyglot, "dump-book", "-bin", bin_path, "-color", colour, "-out", out], work, check=True)
        for line in open(out):
            match = re.match(r"\d+: (.*)", line)
            if match:
                games.append(re.sub(r"\{\d+%\}", "", match.group(1)).strip())
    pgn = os.path.join(work, "gnuchess.pgn")
    with open(pgn, "w") as f:
        for moves in games:
            f.write(f'[Event "?"]\n\n{moves} *\n\n')
    coordinates = os.path.join(work, "gnuchess-lines.txt")
    run([pgn_extract, "--quiet", "-Wuci", "--notags", "--nocomments", "--novars", "--nonags", "--noresults",
         "-w", "100000", pgn, "-o", coordinates], work, check=True)
    return [line.strip().lower() for line in open(coordinates) if line.strip()]


problems = []


def check_book(name, book, work):
    os.makedirs(work)
    listed = run([varline_polyglot, book, "book.bin"], work)
    if listed.returncode != 0 or listed.stdout:
        problems.append(f"{name}: varline-polyglot exited {listed.returncode}, printing {listed.stdout!r}")
        return
    run([varline, book], work, check=True)
    made = run([polyglot, "make-book", "-pgn", "out.pgn", "-bin", "polyglot.bin", "-min-game", "1"], work)
    if made.returncode != 0:
        problems.append(f"{name}: polyglot make-book failed: {made.stdout}{made.stderr}")
        return
    ours = pairs(os.path.join(work, "book.bin"))
    theirs = pairs(os.path.join(work, "polyglot.bin"))
    ours_set = {(key, move) for key, move, _, _ in ours}
    theirs_set = {(key, move) for key, move, _, _ in theirs}
    if len(ours_set) != len(ours):
        problems.append(f"{name}: a (key, move) pair written twice")
    if ours_set != theirs_set:
        problems.append(f"{name}: {len(ours_set - theirs_set)} pairs polyglot lacks, "
                        f"{len(theirs_set - ours_set)} pairs varline-polyglot lacks")
    if [key for key, *_ in ours] != sorted(key for key, *_ in ours):
        problems.append(f"{name}: entries not sorted by key")
    if any(weight == 0 or learn != 0 for _, _, weight, learn in ours):
        problems.append(f"{name}: a weight of 0 or a learn other than 0")
    info = run([polyglot, "info-book", "-bin", "book.bin"], work)
    if info.returncode != 0 or "Lines for white" not in info.stdout:
        problems.append(f"{name}: polyglot info-book did not read BOOK.bin: {info.stdout}{info.stderr}")
    dumped = run([polyglot, "dump-book", "-bin", "book.bin", "-color", "white", "-out", "dump.txt"], work)
    if dumped.returncode != 0 or not os.path.getsize(os.path.join(work, "dump.txt")):
        problems.append(f"{name}: polyglot dump-book did not read BOOK.bin")
    print(f"{name}: {len(ours)} entries, as polyglot's")


with tempfile.TemporaryDirectory(prefix="varline-polyglot-") as work:
    books = [("sample", os.path.join(source, "data/sample.abk"))]
    line_sets = dict(BUILT_BOOKS)
    gnuchess = gnuchess_lines(work)
    if gnuchess is None:
        if os.environ.get("CI") == "true":
            problems.append("gnuchess-book is not installed")
    else:
        line_sets["gnuchess-book"] = gnuchess
    for name, lines in line_sets.items():
        slug = name.replace(" ", "-")
        lines_path = os.path.join(work, f"{slug}.txt")
        with open(lines_path, "w") as f:
            f.write("\n".join(lines) + "\n")
        book = os.path.join(work, f"{slug}.abk")
        subprocess.run([build_book, lines_path, book], check=True, capture_output=True)
        books.append((name, book))
    for name, book in books:
        check_book(name, os.path.abspath(book), os.path.join(work, name.replace(" ", "-")))

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
