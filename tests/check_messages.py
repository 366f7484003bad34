#!/usr/bin/env python3
"""Fails when the messages the tool prints and those that the manual page and the README list
drift apart, when the exit statuses the tool returns are not the ones both document, and when
the manual page draws warnings from the man formatters.

  check_messages.py SOURCE_DIR"""
import re
import shutil
import subprocess
import sys

source = sys.argv[1]
# varline-polyglot's own lines follow this comment in messages.cpp; its manual page lists them.
POLYGLOT_MARK = "// varline-polyglot's own lines"
code, polyglot_code = open(f"{source}/src/messages.cpp").read().split(POLYGLOT_MARK, 1)
run = open(f"{source}/src/main.cpp").read()
# The exit status is settled where both commands end their runs.
run_end = open(f"{source}/src/command_run.cpp").read()
manual = open(f"{source}/doc/varline.1").read()
readme = open(f"{source}/README.md").read()
problems = []

# Messages as a reader sees them: the book's path as BOOK, the output's name as the command line
# passes it (out.pgn), numbers as N.
def messages_in(text, output_name):
    found = []
    for literal, argument in re.findall(r'\bmessage\("((?:[^"\\]|\\.)*)"(?:,\s*(\w+))?', text):
        line = literal.encode().decode("unicode_escape").rstrip("\n")
        name = output_name if argument == "output_name" else "BOOK"
        found.append(re.sub(r"%(d|llu|u)", "N", line.replace("%s", name)))
    return found


printed = messages_in(code, "out.pgn")
if 'OUTPUT_NAME[] = "out.pgn"' not in run:
    problems.append("the command line no longer names its output out.pgn, as the documents do")
usage = [m for m in printed if m.startswith(("Simple command-line", "Usage:", "Result PGN-file:"))]
errors = set(printed) - set(usage)
if len(usage) != 3:
    problems.append(f"expected the three usage lines in the code, found {usage}")

section = manual.split(".SH DIAGNOSTICS", 1)[1].split("\n.SH ", 1)[0]
manual_errors = {re.sub(r"\\f[IBRP]", "", m) for m in re.findall(r"^\.TP\n\.B (.+)$", section, re.M)}
readme_errors = set(re.findall(r"^\| `([^`]+)` \|", readme, re.M))

# varline-polyglot: its own lines in its manual page's DIAGNOSTICS (BIN for the Polyglot book)
# and in the README's table of them (BOOK.bin); the book's lines it shares with varline named in
# its manual's text, with its output's two as entries of their own.
polyglot_manual = open(f"{source}/doc/varline-polyglot.1").read()
polyglot_printed = messages_in(polyglot_code, "BIN")
polyglot_usage = [m for m in polyglot_printed if m.startswith(("Writes an ABK", "Usage: varline-polyglot"))]
polyglot_errors = set(polyglot_printed) - set(polyglot_usage)
if len(polyglot_usage) != 2:
    problems.append(f"expected varline-polyglot's two usage lines in the code, found {polyglot_usage}")
output_lines = {m.replace("out.pgn", "BIN") for m in errors if "out.pgn" in m}
section = polyglot_manual.split(".SH DIAGNOSTICS", 1)[1].split("\n.SH ", 1)[0]
listed = {re.sub(r"\\f[IBRP]", "", m) for m in re.findall(r"^\.TP\n\.B (.+)$", section, re.M)}
for message in sorted((polyglot_errors | output_lines) ^ listed):
    problems.append(f"varline-polyglot's manual page and code differ on the message: {message}")
named = re.sub(r"\\f[IBRP]", "", section)
for message in sorted(m for m in errors if "out.pgn" not in m):
    if f'"{message}"' not in named:
        problems.append(f"varline-polyglot's manual page does not name varline's message: {message}")
for message in sorted(polyglot_errors):
    if message.replace("BIN", "BOOK.bin") not in readme_errors:
        problems.append(f"the README does not list varline-polyglot's message: {message}")
readme_errors -= {m.replace("BIN", "BOOK.bin") for m in polyglot_errors}
for line in polyglot_usage:
    for name, text in (("varline-polyglot's manual page", polyglot_manual), ("README", readme)):
        if line not in text:
            problems.append(f"the {name} does not show the usage line: {line}")

for name, listed in (("manual page", manual_errors), ("README", readme_errors)):
    for message in sorted(errors - listed):
        problems.append(f"the {name} does not list the message: {message}")
    for message in sorted(listed - errors):
        problems.append(f"the {name} lists a message the tool does not print: {message}")
for line in usage:
    for name, text in (("manual page", manual), ("README", readme)):
        if line not in text:
            problems.append(f"the {name} does not show the usage line: {line}")

# Exit statuses: the code maps outcomes to EXIT_SUCCESS and EXIT_FAILURE; both documents must name
# exactly those two.
returned = {"EXIT_SUCCESS": "0", "EXIT_FAILURE": "1"}
statuses = {returned[name] for name in re.findall(r"\b(EXIT_SUCCESS|EXIT_FAILURE)\b", run_end)}
if statuses != {"0", "1"}:
    problems.append(f"expected the code to return both 0 and 1, found {sorted(statuses)}")
exit_section = manual.split(".SH EXIT STATUS", 1)[-1].split("\n.SH ", 1)[0] if ".SH EXIT STATUS" in manual else ""
manual_statuses = set(re.findall(r"^\.TP\n\.B (\d+)$", exit_section, re.M))
readme_statuses = set(re.findall(r"status \*\*(\d+)\*\*", readme))
for name, listed in (("manual page's EXIT STATUS", manual_statuses), ("README", readme_statuses)):
    if listed != statuses:
        problems.append(f"the {name} documents statuses {sorted(listed)}, the code returns {sorted(statuses)}")

# The page must format without a single warning.
for page in ("varline.1", "varline-polyglot.1"):
    if shutil.which("groff"):
        run = subprocess.run(["groff", "-man", "-ww", "-z", f"{source}/doc/{page}"], capture_output=True, text=True)
        if run.returncode != 0 or run.stderr:
            problems.append(f"groff on {page}: {run.stderr.strip()}")
    if shutil.which("mandoc"):
        run = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", f"{source}/doc/{page}"],
                             capture_output=True, text=True)
        if run.returncode != 0 or run.stdout or run.stderr:
            problems.append(f"mandoc on {page}: {(run.stdout + run.stderr).strip()}")
if not shutil.which("groff") and not shutil.which("mandoc"):
    problems.append("neither groff nor mandoc is installed to check the manual page")

for problem in problems:
    print(problem)
print(f"{len(errors)} messages, {len(usage)} usage lines and {len(statuses)} exit statuses checked; "
      f"varline-polyglot's {len(polyglot_errors)} messages and {len(polyglot_usage)} usage lines")
sys.exit(1 if problems else 0)
