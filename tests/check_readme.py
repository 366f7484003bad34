#!/usr/bin/env python3
"""Runs the README's commands as a user would type them: the worked example, whose printed lines
must be the README's, both where the README ships (its book beside it, as in every archive) and in
the source tree, and every recipe of "What to do with out.pgn" on the sample book's out.pgn, each
checked for what the README says it gives. A recipe whose tool is not installed is skipped (in CI,
where .ci/run installs them all, it fails); exits 77 when every recipe was skipped.

It also checks what a release must keep in step with the project's version (CMakeLists.txt's
project VERSION, the one place it is set; RELEASING.md lists the steps): the package names in the
README, the manual page's header, the first entry of the Debian changelog and an entry of
CHANGELOG.md; and that every link of the README leads somewhere: a heading of its own, or a file
of the source tree (tools/check_release.sh checks that the archives hold it beside the README).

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


def worked_example(where, book, commands):
    """Runs the example's commands in a folder that holds its book at `book`, as `where` has it."""
    folder = os.path.join(work, "example-" + where.split()[0])
    os.makedirs(os.path.dirname(os.path.join(folder, book)), exist_ok=True)
    shutil.copy(os.path.join(source, "tests", "golden", "example.abk"), os.path.join(folder, book))
    # The source tree's tool, as the build leaves it.
    os.makedirs(os.path.join(folder, "build", "release"))
    os.symlink(varline, os.path.join(folder, "build", "release", "varline"))
    printed = ""
    for command in commands:
        result = run(command, folder)
        printed = result.stdout
        if result.returncode != 0:
            problems.append(f"the worked example {where}: `{command}` exited {result.returncode}: {result.stdout}{result.stderr}")
    if printed.split("\n")[:-1] != shown:
        problems.append(f"the worked example {where} prints {printed.splitlines()!r}, the README shows {shown!r}")
    ran.append(f"the worked example {where}")


# Where the README ships, its book lies beside it under the name the first command gives.
worked_example("beside the README", typed[0].split()[-1], typed)
# The source tree's book and first command, as the README names them.
in_tree = re.search(r"In the source tree the book is\s+`([^`]+)`, so there the first command is\s+`([^`]+)`", readme)
if not in_tree:
    problems.append("the README does not say where the worked example's book is in the source tree")
else:
    tree_book, tree_command = in_tree.groups()
    if not os.path.isfile(os.path.join(source, tree_book)):
        problems.append(f"the README's worked example names {tree_book}, which the source tree lacks")
    worked_example("in the source tree", tree_book, [tree_command] + typed[1:])

# The version, set in one place, and what must follow it at a release.
version = re.search(r"^project\(varline VERSION (\d+\.\d+\.\d+)", open(os.path.join(source, "CMakeLists.txt")).read(), re.M)[1]
named = set(re.findall(r"varline[-_](\d+(?:\.\d+)+)[-_]", readme))
if named != {version}:
    problems.append(f"the README names packages of version {sorted(named)}, the project is {version}")
manual_header = open(os.path.join(source, "doc", "varline.1")).readline()
if f'"varline {version}"' not in manual_header:
    problems.append(f"the manual page's header is not that of varline {version}: {manual_header.strip()}")
debian_first = open(os.path.join(source, "packaging", "debian", "changelog")).readline()
if not debian_first.startswith(f"varline ({version}) "):
    problems.append(f"packaging/debian/changelog does not begin with {version}: {debian_first.strip()}")
if not re.search(rf"^## {re.escape(version)} \(\d{{4}}-\d\d-\d\d\)$", open(os.path.join(source, "CHANGELOG.md")).read(), re.M):
    problems.append(f"CHANGELOG.md has no entry \"## {version} (YYYY-MM-DD)\"")


def heading_anchor(title):
    return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")


# The README ships alone with the archives' files: a link to anything else would lead nowhere.
anchors = {heading_anchor(title) for title in re.findall(r"^#+ (.+)$", readme, re.M)}
for target in sorted(set(re.findall(r"\]\(([^)\s]+)\)", readme))):
    if re.match(r"[a-z]+:", target):
        continue
    if target.startswith("#"):
        if target[1:] not in anchors:
            problems.append(f"the README links {target}, which none of its headings is")
    elif not os.path.exists(os.path.join(source, target.split("#")[0])):
        problems.append(f"the README links {target}, which the source tree lacks")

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
sys.exit(77 if skipped and not set(ran) & set(recipes) else 0)
