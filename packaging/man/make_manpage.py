#!/usr/bin/env python3
"""Writes a program's manual page from its own --help, so the page cannot
fall behind the options the program really takes.

    make_manpage.py [--check] PROGRAM NAME VERSION SUMMARY EXTRA CHANGELOG OUTPUT

PROGRAM is run with --help. Its text is read by layout, not by content:
  - "Usage:" and the lines under it       -> SYNOPSIS
  - paragraphs at the left margin         -> DESCRIPTION (lines indented
                                             inside one are kept as examples)
  - a line "Heading:" at the left margin  -> a subsection, or EXIT STATUS
  - "  TERM   text" with the text's lines -> a tagged entry; entries
    under it further right                   nested inside it
EXTRA holds the sections --help does not tell (FILES, ENVIRONMENT, ...) in
roff, each under a line "[SECTION NAME]"; they follow in the order given.
The page's date is that of the newest entry of CHANGELOG (debian/changelog):
the release the page describes, so writing it again changes nothing.

The pages are kept in the source tree and installed from there, so that a
build for another architecture need not run a program it cannot run. With
--check nothing is written: the page as it would be is compared with OUTPUT,
and the differences are shown (exit status 1) when OUTPUT is stale.
"""
import datetime
import difflib
import email.utils
import os
import re
import subprocess
import sys

ITEM = re.compile(r"^( +)(\S(?:\S| (?! ))*)(?:( {2,})(\S.*))?$")


def roff_text(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def roff_term(term):
    # Option names bold, their placeholders italic, as man pages set them;
    # brackets and commas stay plain.
    out = []
    for word in re.split(r"(\s+)", term):
        core = word.strip("[],|")
        if not core or word.isspace() or core == "...":
            out.append(roff_text(word))
            continue
        start = word.index(core)
        lead, tail = word[:start], word[start + len(core):]
        if core.startswith("-"):
            opt, eq, value = core.partition("=")
            core = "\\fB" + roff_text(opt) + "\\fR" + (
                "=\\fI" + roff_text(value) + "\\fR" if eq else "")
        elif core[0].isdigit():
            core = "\\fB" + roff_text(core) + "\\fR"
        else:
            core = "\\fI" + roff_text(core) + "\\fR"
        out.append(roff_text(lead) + core + roff_text(tail))
    return "".join(out)


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


class Page:
    def __init__(self):
        self.out = []
        self.section = None

    def open_section(self, name):
        if self.section != name:
            self.out.append(".SH " + name)
            self.section = name

    def paragraph(self, lines):
        self.out.append(".PP")
        example = False
        for line in lines:
            if indent_of(line) >= 2 and not example:
                self.out += [".PP", ".RS 4", ".nf"]
                example = True
            elif indent_of(line) < 2 and example:
                self.out += [".fi", ".RE", ".PP"]
                example = False
            self.out.append(roff_text(line.strip()))
        if example:
            self.out += [".fi", ".RE"]

    def items(self, lines):
        """Tagged entries whose terms sit at the first line's indent."""
        base = indent_of(lines[0])
        i = 0
        while i < len(lines):
            m = ITEM.match(lines[i])
            term, text = m.group(2), m.group(4)
            body = [text] if text else []
            column = len(lines[i]) - len(text) if text else None
            i += 1
            rest = []
            while i < len(lines) and indent_of(lines[i]) > base:
                # An option left of the text is an entry of its own (a
                # long option without a short form: "      --force  ...").
                if column is not None and indent_of(lines[i]) < column \
                        and re.match(r"^ +--?[A-Za-z]", lines[i]):
                    break
                rest.append(lines[i])
                i += 1
            if column is None and rest:
                column = indent_of(rest[0])
            self.out += [".TP", roff_term(term)]
            j = 0
            while j < len(rest):
                if indent_of(rest[j]) < column:
                    # Left of the entry's text: an example given with it, set
                    # as typed (a shell line continued with "\" stays two).
                    self.out += [roff_text(b) for b in body]
                    body = []
                    example = []
                    while j < len(rest) and indent_of(rest[j]) < column:
                        example.append(rest[j])
                        j += 1
                    left = min(indent_of(line) for line in example)
                    self.out += [".RS", ".RS 4", ".EX"] + [roff_text(line[left:]) for line in example] \
                        + [".EE", ".RE", ".RE"] + ([".IP"] if j < len(rest) else [])
                    continue
                if indent_of(rest[j]) == column:
                    body.append(rest[j].strip())
                    j += 1
                    continue
                # Entries further right than the text: a nested list.
                self.out += [roff_text(b) for b in body]
                body = []
                nested = []
                while j < len(rest) and indent_of(rest[j]) > column:
                    nested.append(rest[j])
                    j += 1
                self.out.append(".RS")
                self.items(nested)
                self.out += [".RE", ".IP"]
            self.out += [roff_text(b) for b in body]
            if self.out[-1] == ".IP":
                self.out.pop()


def release_date(changelog_path):
    """The date of the newest entry: its trailer line " -- NAME <MAIL>  DATE"."""
    with open(changelog_path, encoding="utf-8") as f:
        for line in f:
            if line.startswith(" -- "):
                when = email.utils.parsedate_to_datetime(line.split(">", 1)[1].strip())
                return when.astimezone(datetime.timezone.utc)
    sys.exit("make_manpage.py: no entry with a date in " + changelog_path)


def main():
    args = sys.argv[1:]
    check = args[:1] == ["--check"]
    if check:
        args = args[1:]
    if len(args) != 7:
        sys.exit(__doc__)
    program, name, version, summary, extra_path, changelog_path, output = args
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ASAN_OPTIONS="detect_leaks=0")
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True,
                               text=True, env=env).stdout
    when = release_date(changelog_path)

    page = Page()
    page.out += [
        '.TH {} 1 "{}" "{} {}" "User Commands"'.format(
            name.upper(), when.strftime("%Y-%m-%d"), name, version),
        ".SH NAME",
        "{} \\- {}".format(roff_text(name), roff_text(summary)),
    ]

    blocks, block = [], []
    for line in help_text.rstrip("\n").split("\n"):
        line = line.rstrip()
        if line:
            block.append(line)
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)

    for block in blocks:
        first = block[0]
        if first.startswith("Usage:"):
            page.open_section("SYNOPSIS")
            forms = []
            for line in [first[len("Usage:"):]] + block[1:]:
                line = line.strip()
                if line.startswith(name) or not forms:
                    forms.append(line[len(name):].strip() if line.startswith(name) else line)
                else:
                    forms[-1] += " " + line
            for k, args in enumerate(forms):
                page.out += ([".PP"] if k else []) + [".B " + name]
                if args:
                    page.out.append(roff_term(args))
            continue
        if indent_of(first) == 0 and first.endswith(":") and len(block) > 1 \
                and indent_of(block[1]) > 0:
            heading = first[:-1]
            if heading.lower() == "exit status":
                page.open_section("EXIT STATUS")
            else:
                page.open_section("OPTIONS")
                page.out.append(".SS " + roff_text(heading))
            page.items(block[1:])
            continue
        if indent_of(first) > 0 and ITEM.match(first):
            page.open_section("OPTIONS")
            page.items(block)
            continue
        if page.section == "SYNOPSIS":
            page.open_section("DESCRIPTION")
        page.paragraph(block)

    with open(extra_path, encoding="utf-8") as f:
        for line in f.read().rstrip("\n").split("\n"):
            m = re.match(r"^\[(.+)\]$", line)
            if m:
                page.out.append(".SH " + m.group(1))
                page.section = m.group(1)
            elif not line.startswith('.\\"'):
                page.out.append(line)

    text = ('.\\" Written by make_manpage.py from "{} --help"; edit the program\'s help\n'
            '.\\" or {}, not this file.\n'.format(name, os.path.basename(extra_path))
            + "\n".join(page.out) + "\n")
    if check:
        try:
            with open(output, encoding="utf-8") as f:
                kept = f.read()
        except FileNotFoundError:
            kept = ""
        if kept != text:
            sys.stdout.writelines(difflib.unified_diff(
                kept.splitlines(True), text.splitlines(True), output, "from " + name + " --help"))
            print("make_manpage.py: {} is stale: write it again with the target "
                  "packaging-files and commit it".format(output))
            sys.exit(1)
        return
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
