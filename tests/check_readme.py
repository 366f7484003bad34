#!/usr/bin/env python3
"""Runs the README's commands as a user would type them: the worked example, whose printed lines
must be the README's, and every recipe of "What to do with out.pgn" on the sample book's out.pgn,
each checked for what the README says it gives. A recipe whose tool is not installed is skipped
(in CI, where .ci/run installs them all, it fails); exits 77 when every recipe was skipped.

  check_readme.py VARLINE SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

varline, source = (os.path.abspath(arg) for arg in sys.argv[1:3])
readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
in_ci = os.environ.get("CI") == "true"
problems = []
skipped = []
ran = []

work = tempfile.mkdtemp(prefix="varline-readme-")
tools = os.path.join(work, "bin")
os.makedirs(tools)
# The README's varline is the one on PATH; chess programs live in /usr/games on Debian.
os.symlink(varline, os.path.join(tools, "varline"))
env = dict(os.environ, PATH=os.pathsep.join([tools, os.environ.get("PATH", ""), "/usr/games"]))


def run(command, cwd, timeout=120):
    return subprocess.run(command, cwd=cwd, env=env, shell=True, capture_output=True, text=True,
                          errors="replace", timeout=timeout)


def section(title):
    return readme.split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]


# The worked example: "$ " lines are typed, the lines after the last one are what it prints.
example = readme.split("\n\n    $ ", 1)[1].split("\n\n", 1)[0].split("\n")
example[0] = "    $ " + example[0]
typed = [line[6:] for line in example if line.startswith("    $ ")]
shown = [line[4:] for line in example if not line.startswith("    $ ")]
example_dir = os.path.join(work, "example")
os.makedirs(os.path.join(example_dir, "tests", "golden"))
shutil.copy(os.path.join(source, "tests", "golden", "example.abk"), os.path.join(example_dir, "tests", "golden"))
printed = ""
for command in typed:
    result = run(command, example_dir)
    printed = result.stdout
    if result.returncode != 0:
        problems.append(f"the worked example's `{command}` exited {result.returncode}: {result.stdout}{result.stderr}")
if printed.split("\n")[:-1] != shown:
    problems.append(f"the worked example prints {printed.splitlines()!r}, the README shows {shown!r}")
ran.append("the worked example")

# The recipes: the indented lines of "What to do with out.pgn", on the sample's out.pgn.
recipes = re.findall(r"^ {6}(\S.*)$", section("What to do with out.pgn"), re.M)
recipe_dir = os.path.join(work, "recipes")
os.makedirs(recipe_dir)
if run(f"varline {source}/data/sample.abk", recipe_dir).returncode != 0:
    problems.append("the sample book does not convert")
games = open(os.path.join(recipe_dir, "out.pgn"), encoding="latin1").read().count("[Event ")


def installed(program):
    return shutil.which(program, path=env["PATH"])


def xboard_reads(command):
    """XBoard is a window: it runs on a display of its own, loads a game and logs what it parsed."""
    if not installed("Xvfb"):
        return "Xvfb is not installed"
    # Xvfb picks a free display and writes its number to the pipe: the browser tests run beside.
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as said:
        display = ":" + said.readline().strip()
    try:
        for index in (1, games):  # the first game and the last
            log = os.path.join(recipe_dir, f"xboard-{index}.log")
            watched = subprocess.Popen(f"exec {command} -lgi {index} -debug -nameOfDebugFile {log}", cwd=recipe_dir,
                                       shell=True, env=dict(env, DISPLAY=display),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            parsed = ""
            for _ in range(100):
                try:
                    watched.wait(timeout=0.2)
                    break
                except subprocess.TimeoutExpired:
                    parsed = open(log, errors="replace").read() if os.path.exists(log) else ""
                    if "LoadGame(): on exit" in parsed:
                        break
            watched.kill()
            watched.wait()
            if "Parsed game end: *" not in parsed or re.search(r"illegal", parsed, re.I):
                return f"XBoard did not read game {index}: {parsed[-400:]!r}"
    finally:
        server.kill()
        server.wait()
    return None


for command in recipes:
    program = command.split()[0]
    if not installed(program):
        (problems if in_ci else skipped).append(f"{program} is not installed: `{command}` not run")
        continue
    if program == "xboard":
        failure = xboard_reads(command)
        if failure:
            problems.append(f"`{command}`: {failure}")
        ran.append(command)
        continue
    result = run(command, recipe_dir)
    ran.append(command)
    said = result.stdout + result.stderr
    if result.returncode != 0:
        problems.append(f"`{command}` exited {result.returncode}: {said[-400:]}")
    elif command.startswith("pgn-extract -r") and f"{games} games matched out of {games}" not in said:
        problems.append(f"`{command}` did not read all {games} games: {said[-400:]}")
    elif " -o " in command and program == "pgn-extract":
        written = open(os.path.join(recipe_dir, command.split(" -o ")[1].split()[0]), encoding="latin1").read()
        if written.count("[Event ") != games or re.search(r"\b[a-h][1-8][a-h][1-8]\b", written):
            problems.append(f"`{command}` did not write all {games} games in standard notation")
    elif "make-book" in command:
        size = os.path.getsize(os.path.join(recipe_dir, "book.bin"))
        if size == 0 or size % 16:
            problems.append(f"`{command}` wrote a book of {size} bytes, not whole 16-byte entries")
    elif "info-book" in command and not re.search(r"Lines for white\s*:\s*[1-9]", said):
        problems.append(f"`{command}` found no lines: {said[-400:]}")

shutil.rmtree(work, ignore_errors=True)
for line in problems:
    print(line)
for line in skipped:
    print(f"skipped: {line}")
print(f"{len(ran)} README commands run, {len(skipped)} skipped, {len(problems)} problems")
if problems:
    sys.exit(1)
sys.exit(77 if len(ran) == 1 and skipped else 0)
