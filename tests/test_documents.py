#!/usr/bin/env python3
"""Keeps the documents true to the programs.

    test_documents.py SOURCE_DIR PROGRAM_DIR...

The README: every code block of its terminal and simulator sections says, in
an HTML comment just above it (invisible on the rendered page), whether it is
checked and how:

  <!-- checked: output[, figures vary][, on a terminal][; under: PREFIX] -->
      A console block: each "$ COMMAND" is run and what it prints (standard
      output and standard error together) must be the lines below it. A line
      "..." stands for any lines. "figures vary": every number may be another
      and the blanks around it as wide as it needs (seconds, pty numbers,
      rates). "on a terminal": run on a pseudo-terminal of 80 columns, and a
      line that rewrites itself (CR) counts as what it shows last. "under:"
      runs each command as "PREFIX COMMAND" (a simulator in front of it) and
      leaves out the simulator's own lines (its ptys, what each modem
      received).
  <!-- checked: runs[; exit statuses: N, N, ...] -->
      A shell block: each command (comments left out) runs and ends with 0,
      or the statuses given, in order. The window and the simulator without a
      command do not end by themselves: the window is ended with Ctrl-C once
      discovery has talked to the modem on COM1 (APD.TRC holds its answer),
      exit status 130; the simulator once it has printed its pty, status 0.
  <!-- checked: keys; of: COMMAND -->
      A JSON block: the object has the keys of the last object COMMAND prints.
  <!-- not checked: WHY -->
      Needs hardware, or shows something no command here can make.

The commands run with the programs' installed names, the PROGRAM_DIRs first
on PATH, each in a folder of its own holding fw.hex (a small valid Intel HEX
file), with VINTRELLE_SERIAL_ROOT pointing at an empty layout: no command
ever opens one of the machine's own serial ports, and a command naming a
device of the machine (/dev/..., /sys/...) is refused.

The manual pages (packaging/man/*.1): the options each page names are those
its program's --help names, and the environment variables of its
ENVIRONMENT section are those --help names.
"""
import concurrent.futures
import fcntl
import json
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

# The sections whose every block must say whether it is checked.
CHECKED_SECTIONS = ("Which device is COM1?", "Using the simulator by hand", "Flashing from a terminal")
PROGRAMS = ("vintrelle-flash", "vintrelle-modem-sim")
FIRMWARE_BYTES = 2048      # 5.8 KB of HEX: half a second at 115200 bit/s
DEADLINE_S = 180           # a command that takes longer has hung (sanitizers, a busy machine)
SIM_OWN_LINE = re.compile(r"^(COM\d+ )?/dev/pts/\d+$|^COM\d+: commands: ")
CSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


class Block:
    def __init__(self, section, line, lang, lines, marker):
        self.section, self.line, self.lang, self.lines, self.marker = section, line, lang, lines, marker

    def where(self):
        return "README.md:{} ({})".format(self.line, self.section)


def read_blocks(readme_path):
    blocks, section, marker, fence = [], "", None, None
    with open(readme_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        if fence is not None:
            if line.startswith("```"):
                blocks.append(Block(section, fence[0], fence[1], fence[2], fence[3]))
                fence = None
            else:
                fence[2].append(line)
            continue
        if line.startswith("```"):
            fence = (number, line[3:].strip(), [], marker)
            marker = None
        elif line.startswith("## "):
            section, marker = line[3:].strip(), None
        elif line.startswith("### "):
            # A subsection belongs to its section.
            marker = None
        elif re.match(r"^<!--.*-->$", line.strip()):
            marker = line.strip()[4:-3].strip()
        elif line.strip():
            marker = None
    return blocks


def parse_marker(marker):
    """('checked', {words}, {clause: value}) or ('not checked', ...) or None."""
    if marker is None:
        return None
    if marker.startswith("not checked:"):
        return "not checked", set(), {}
    if not marker.startswith("checked:"):
        return None
    parts = [p.strip() for p in marker[len("checked:"):].split(";")]
    words = {w.strip() for w in parts[0].split(",")}
    clauses = {}
    for part in parts[1:]:
        name, _, value = part.partition(":")
        clauses[name.strip()] = value.strip()
    return "checked", words, clauses


def commands_of(lines, prompt):
    """[(command, [expected lines])]: with a prompt, console style; without,
    shell style (comments and blank lines left out)."""
    runs = []
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if prompt:
            if not line.startswith("$ "):
                if not runs:
                    raise ValueError("a console block starts with its command: \"$ ...\"")
                runs[-1][1].append(line)
                continue
            line = line[2:]
        elif not line.strip() or line.lstrip().startswith("#"):
            continue
        command = line
        while command.endswith("\\") and i < len(lines):
            command = command[:-1].rstrip() + " " + lines[i].strip()
            i += 1
        runs.append((command.strip(), []))
    return runs


def line_pattern(line, figures):
    if not figures:
        return re.compile(re.escape(line.strip()))
    parts = []
    for token in re.split(r"(\d+| {2,})", line.strip()):
        if not token:
            continue
        if token.isdigit():
            parts.append(r"\d+")
        elif token.isspace():
            parts.append(r" +")
        else:
            parts.append(re.escape(token))
    return re.compile("".join(parts))


def lines_match(expected, actual, figures):
    patterns = [None if e.strip() == "..." else line_pattern(e, figures) for e in expected]
    memo = {}

    def match(i, j):
        if (i, j) not in memo:
            if i == len(patterns):
                memo[i, j] = j == len(actual)
            elif patterns[i] is None:
                memo[i, j] = any(match(i + 1, k) for k in range(j, len(actual) + 1))
            else:
                memo[i, j] = j < len(actual) and patterns[i].fullmatch(actual[j].strip()) is not None \
                    and match(i + 1, j + 1)
        return memo[i, j]

    return match(0, 0)


class Runner:
    def __init__(self, source_dir, program_dirs, scratch):
        self.source_dir, self.scratch = source_dir, scratch
        self.counter = 0
        self.lock = threading.Lock()
        no_ports = os.path.join(scratch, "no-ports")
        for sub in ("dev/serial/by-id", "sys/class/tty"):
            os.makedirs(os.path.join(no_ports, sub), exist_ok=True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("VINTRELLE_")}
        self.env.update(PATH=os.pathsep.join(program_dirs + [os.environ.get("PATH", "")]),
                        VINTRELLE_SERIAL_ROOT=no_ports, QT_QPA_PLATFORM="offscreen",
                        LC_ALL="C.UTF-8", COLUMNS="80", LINES="24")
        # A sanitized build's leak report at a program's end is not part of
        # what the README shows (the suite's command turns it off as well).
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.firmware = os.path.join(scratch, "fw.hex")
        subprocess.run([sys.executable, os.path.join(source_dir, "scripts", "sample_firmware.py"),
                        self.firmware, str(FIRMWARE_BYTES)], check=True)

    def folder(self):
        with self.lock:
            self.counter += 1
            path = os.path.join(self.scratch, "run%02d" % self.counter)
        os.makedirs(path)
        shutil.copy(self.firmware, os.path.join(path, "fw.hex"))
        return path

    def run(self, command, terminal=False, ends_by_itself=True):
        """(exit status, output lines, folder). A command that does not end by
        itself is ended with Ctrl-C (SIGINT to its process group) once it is
        up."""
        for word in shlex.split(command):
            if re.match(r"^(/dev|/sys)(/|$)", word.split("=", 1)[-1]):
                raise ValueError("names a device of this machine ({}): it needs hardware; say "
                                 "\"not checked\"".format(word))
        cwd = self.folder()
        if terminal:
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            proc = subprocess.Popen(["bash", "-c", command], cwd=cwd, env=self.env, stdin=slave,
                                    stdout=slave, stderr=slave, start_new_session=True)
            os.close(slave)
            source = master
        else:
            proc = subprocess.Popen(["bash", "-c", command], cwd=cwd, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            source = proc.stdout.fileno()
        output = bytearray()
        deadline = time.monotonic() + DEADLINE_S
        interrupted = False
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                    raise TimeoutError("did not end within {} s; it printed:\n{}".format(
                        DEADLINE_S, output.decode("utf-8", "replace")))
                # The window is up once APD.TRC is written; looked at every
                # 50 ms, the output as it comes.
                ready, _, _ = select.select([source], [], [], min(left, 0.05))
                if ready:
                    try:
                        chunk = os.read(source, 65536)
                    except OSError:  # a pty whose last writer closed it
                        chunk = b""
                    if not chunk:
                        break
                    output += chunk
                if not ends_by_itself and not interrupted and self.up(command, cwd, output):
                    os.killpg(proc.pid, signal.SIGINT)
                    interrupted = True
        finally:
            if terminal:
                os.close(master)
            else:
                proc.stdout.close()
        status = proc.wait(timeout=DEADLINE_S)
        return status, screen_lines(output, terminal), cwd

    @staticmethod
    def up(command, cwd, output):
        if is_window(command):
            try:
                with open(os.path.join(cwd, "APD.TRC"), encoding="latin-1") as f:
                    return "Vintrelle" in f.read()
            except FileNotFoundError:
                return False
        return b"\n" in output


def screen_lines(output, terminal):
    text = CSI.sub("", output.decode("utf-8", "replace"))
    lines = []
    for line in text.split("\n"):
        line = line.rstrip("\r")
        if terminal:
            shown = [part for part in line.split("\r") if part]
            line = shown[-1] if shown else ""
        lines.append(line.rstrip())
    while lines and not lines[-1]:
        lines.pop()
    return lines


def is_window(command):
    words = shlex.split(command)
    return bool(words) and os.path.basename(words[-1]) == "vintrelle-flash"


def is_lone_simulator(command):
    words = shlex.split(command)
    return bool(words) and os.path.basename(words[0]) == "vintrelle-modem-sim" and "--" not in words


def check_output_block(runner, block, words, clauses):
    failures = []
    figures = "figures vary" in words
    terminal = "on a terminal" in words
    prefix = clauses.get("under", "")
    for command, expected in commands_of(block.lines, prompt=True):
        status, lines, _ = runner.run((prefix + " " + command).strip(), terminal)
        if prefix:
            lines = [line for line in lines if not SIM_OWN_LINE.match(line.strip())]
        if not lines_match(expected, lines, figures):
            failures.append("{}: \"{}\" printed (exit status {}):\n{}\nnot what the README shows:\n{}".format(
                block.where(), command, status, indent(lines), indent(expected)))
    return failures


def check_runs_block(runner, block, clauses):
    failures = []
    runs = commands_of(block.lines, prompt=False)
    wanted = [int(s) for s in re.findall(r"\d+", clauses.get("exit statuses", ""))]
    if wanted and len(wanted) != len(runs):
        return ["{}: {} exit statuses given for {} commands".format(block.where(), len(wanted), len(runs))]
    for k, (command, _) in enumerate(runs):
        ends = not (is_window(command) or is_lone_simulator(command))
        want = wanted[k] if wanted else (0 if ends else 130 if is_window(command) else 0)
        status, lines, _ = runner.run(command, ends_by_itself=ends)
        if status != want:
            failures.append("{}: \"{}\" ended with {}, not {}; it printed:\n{}".format(
                block.where(), command, status, want, indent(lines)))
    return failures


def check_keys_block(runner, block, clauses):
    shown = json.loads("\n".join(block.lines))
    command = clauses.get("of")
    if not command:
        return ["{}: \"checked: keys\" needs \"; of: COMMAND\"".format(block.where())]
    status, lines, _ = runner.run(command)
    objects = []
    for line in lines:
        try:
            value = json.loads(line)
        except ValueError:
            continue
        if isinstance(value, dict):
            objects.append(value)
    if not objects:
        return ["{}: \"{}\" printed no JSON object (exit status {}):\n{}".format(
            block.where(), command, status, indent(lines))]
    real = objects[-1]
    missing, extra = sorted(set(real) - set(shown)), sorted(set(shown) - set(real))
    if missing or extra:
        return ["{}: the README's object lacks {} and has {} that \"{}\" does not print".format(
            block.where(), missing or "nothing", extra or "nothing", command)]
    return []


def check_block(runner, block):
    kind, words, clauses = parse_marker(block.marker)
    try:
        if "output" in words:
            return check_output_block(runner, block, words, clauses)
        if "runs" in words:
            return check_runs_block(runner, block, clauses)
        if "keys" in words:
            return check_keys_block(runner, block, clauses)
        return ["{}: \"checked: {}\" names no kind (output, runs or keys)".format(
            block.where(), ", ".join(sorted(words)))]
    except (ValueError, TimeoutError) as e:
        return ["{}: {}".format(block.where(), e)]


def indent(lines):
    return "\n".join("    | " + line for line in lines) if lines else "    (nothing)"


# --- the manual pages ----------------------------------------------------------

OPTION = re.compile(r"(?:^|[ ,\[(])(--?[A-Za-z][A-Za-z-]*)", re.M)
VARIABLE = re.compile(r"VINTRELLE_[A-Z_]*[A-Z]")


def roff_plain(text):
    text = re.sub(r"\\f[BIRP]|\\&|\\\(em", "", text)
    return text.replace("\\-", "-").replace("\\e", "\\")


def page_sections(page_text):
    sections, name = {}, None
    for line in page_text.split("\n"):
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name is not None and not line.startswith('.\\"'):
            # Macro lines keep their arguments (.BR VINTRELLE_COM1 ", " ...).
            sections[name].append(roff_plain(re.sub(r"^\.[A-Z]{1,2}\b ?", "", line)))
    return {k: "\n".join(v) for k, v in sections.items()}


def check_page(source_dir, runner, program):
    failures = []
    path = os.path.join(source_dir, "packaging", "man", program + ".1")
    with open(path, encoding="utf-8") as f:
        sections = page_sections(f.read())
    help_text = subprocess.run([program, "--help"], env=runner.env, capture_output=True, text=True,
                               check=True).stdout
    in_help = set(OPTION.findall(help_text))
    in_page = set(OPTION.findall(sections.get("SYNOPSIS", "") + "\n" + sections.get("OPTIONS", "")))
    for opt in sorted(in_help - in_page):
        failures.append("{}: {} --help names {}, its page does not".format(path, program, opt))
    for opt in sorted(in_page - in_help):
        failures.append("{}: the page names {}, {} --help does not".format(path, opt, program))
    if "ENVIRONMENT" in sections:
        help_vars = set(VARIABLE.findall(help_text))
        page_vars = set(VARIABLE.findall(sections["ENVIRONMENT"]))
        for var in sorted(help_vars - page_vars):
            failures.append("{}: {} --help names {}, the page's ENVIRONMENT does not".format(path, program, var))
        for var in sorted(page_vars - help_vars):
            failures.append("{}: the page's ENVIRONMENT names {}, {} --help does not".format(path, var, program))
    return failures


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source_dir = os.path.abspath(sys.argv[1])
    program_dirs = [os.path.abspath(d) for d in sys.argv[2:]]
    failures, jobs = [], []
    with tempfile.TemporaryDirectory(prefix="vf-documents-") as scratch:
        runner = Runner(source_dir, program_dirs, scratch)
        for block in read_blocks(os.path.join(source_dir, "README.md")):
            marker = parse_marker(block.marker)
            if marker is None:
                if block.section in CHECKED_SECTIONS:
                    failures.append("{}: say above the block whether it is checked "
                                    "(<!-- checked: ... --> or <!-- not checked: why -->)".format(block.where()))
                continue
            if marker[0] == "checked":
                jobs.append(block)
        # Most of a command's time is the line's and the modems' pauses: a
        # few at once.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = [pool.submit(check_block, runner, block) for block in jobs]
            results += [pool.submit(check_page, source_dir, runner, program) for program in PROGRAMS]
            for result in results:
                failures += result.result()
    for failure in failures:
        print("FAIL: " + failure + "\n")
    print("documents: {} README blocks run, {} manual pages compared with --help; {} failure(s)".format(
        len(jobs), len(PROGRAMS), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
