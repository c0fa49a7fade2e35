#!/usr/bin/env python3
"""Makes the window's help and the language's man page from one source, data/help/KORVANE.hlp.

The source is the help in HTML with two kinds of marks, HTML comments of their own lines:
  <!-- man --> ... <!-- /man -->      the part that is also the man page korvane-script(5)
  <!-- if NAME --> ... <!-- endif -->  kept only when NAME is set ("if not NAME": when it is not);
                                       "help" is set for the help, "man" for the man page, and
                                       --set NAME sets more (for text that waits for a feature)

  generate.py help SOURCE OUTPUT [--set NAME]...
  generate.py man SOURCE OUTPUT --version VERSION [--set NAME]...
  generate.py text SOURCE OUTPUT [--set NAME]...   (the marks only: the README as installed, whose
                                                   "if source" blocks are for the source tree)

The man page is written with the plain man macros (no tbl): a table becomes tagged paragraphs.
"""

import argparse
import html.parser
import re
import sys
import textwrap

MARK = re.compile(r"^\s*<!--\s*(man|/man|if\s+not\s+\w+|if\s+\w+|endif)\s*-->\s*$")


def select(lines, flags, part_only):
    """The source's lines without the dropped blocks and without the marks; with part_only, only
    the lines between <!-- man --> and <!-- /man -->."""
    kept = []
    stack = []  # whether each open if block is kept
    in_part = False
    for number, line in enumerate(lines, 1):
        match = MARK.match(line)
        if match:
            word = match.group(1).split()
            if word[0] == "man":
                in_part = True
            elif word[0] == "/man":
                in_part = False
            elif word[0] == "if":
                negated = word[1] == "not"
                name = word[-1]
                stack.append((name in flags) != negated)
            else:
                if not stack:
                    sys.exit(f"line {number}: endif without if")
                stack.pop()
            continue
        if all(stack) and (in_part or not part_only):
            kept.append(line)
    if stack:
        sys.exit("an if block is not closed")
    return kept


def roff_text(text):
    """Text for a roff line: backslashes and hyphens escaped, characters beyond ASCII named."""
    out = []
    for char in text:
        if char == "\\":
            out.append("\\e")
        elif char == "-":
            out.append("\\-")
        elif char == "\u00a7":
            out.append("\\(sc")
        elif char == "'":
            out.append("\\(aq")
        elif char == '"':
            out.append("\\(dq")
        elif char == "\u00a0":
            out.append("\\ ")
        elif ord(char) > 126:
            out.append(f"\\[u{ord(char):04X}]")
        else:
            out.append(char)
    return "".join(out)


class ManWriter(html.parser.HTMLParser):
    """Turns the HTML subset of the help (headings, paragraphs, pre, lists, two-column tables,
    b, i, code, a, br) into man macros."""

    FONTS = {"b": "B", "code": "B", "i": "I"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.text = []  # the pieces of the paragraph being read
        self.fonts = ["R"]
        self.pre = False
        self.lists = []  # for each open list: its kind and the number of its items
        self.cell = 0  # the cell of the table row being read (1, 2, ...); 0 outside a table
        self.header_row = False
        self.heading = None

    # The paragraph being read, written out after the macro that opens it.
    def flush(self, macro=None):
        words = " ".join("".join(self.text).split())
        self.text = []
        if macro is not None and (words or macro.startswith(".TP")):
            self.out.append(macro)
        if words:
            for line in textwrap.wrap(words, 96, break_long_words=False, break_on_hyphens=False):
                self.out.append("\\&" + line if line[0] in ".'" else line)

    def handle_starttag(self, tag, attrs):
        if tag in ("h2", "h3"):
            self.flush()
            self.heading = []
        elif tag == "p":
            self.flush()
            if not self.lists and not self.cell:
                self.pending = ".PP"
                self.text = []
        elif tag == "pre":
            self.flush()
            self.out += [".PP", ".RS", ".nf"]
            self.pre = True
            self.text = []
        elif tag in ("ul", "ol"):
            self.flush()
            self.lists.append([tag, 0])
        elif tag == "li":
            self.flush()
            kind = self.lists[-1]
            kind[1] += 1
            self.out.append(".IP \\(bu 2" if kind[0] == "ul" else f".IP {kind[1]}. 4")
        elif tag == "tr":
            self.flush()
            self.cell = 0
            self.header_row = False
        elif tag in ("td", "th"):
            self.cell += 1
            self.header_row = tag == "th"
            if self.cell == 2 and not self.header_row:
                self.tag_line()
        elif tag == "br":
            if self.cell == 1:
                self.text.append(" ")
            elif self.pre:
                self.text.append("\n")
            else:
                self.flush()
                self.out.append(".br")
        elif tag in self.FONTS:
            self.fonts.append(self.FONTS[tag])
            self.put(f"\\f{self.fonts[-1]}")

    def tag_line(self):
        words = " ".join("".join(self.text).split())
        self.text = []
        self.out.append(".TP")
        self.out.append("\\&" + words if words[:1] in (".", "'") else words)

    def handle_endtag(self, tag):
        if tag in ("h2", "h3"):
            title = " ".join("".join(self.heading).split())
            self.heading = None
            # Fonts have no place in a heading.
            title = re.sub(r"\\f[BIR]", "", title)
            self.out.append(f".SH {title.upper()}" if tag == "h2" else f".SS {title}")
        elif tag == "p":
            if not self.lists and not self.cell:
                self.flush(self.pending)
            else:
                self.flush()
                self.out.append(".IP")
        elif tag == "pre":
            lines = "".join(self.text).strip("\n").split("\n")
            self.text = []
            for line in lines:
                self.out.append("\\&" + line if line[:1] in (".", "'") else line)
            self.out += [".fi", ".RE"]
            self.pre = False
        elif tag in ("ul", "ol"):
            self.flush()
            self.lists.pop()
            self.out.append(".PP")
        elif tag == "li":
            self.flush()
            # A paragraph break inside an item leaves an indented paragraph open: close it.
            if self.out and self.out[-1] == ".IP":
                self.out.pop()
        elif tag in ("td", "th"):
            if self.header_row:
                self.text = []
            elif self.cell >= 2:
                self.flush()
                if self.out and self.out[-1] == ".IP":
                    self.out.pop()
        elif tag == "tr":
            if self.cell == 1 and not self.header_row:
                self.tag_line()
            self.text = []
        elif tag == "table":
            self.cell = 0
            self.out.append(".PP")
        elif tag in self.FONTS:
            self.fonts.pop()
            self.put(f"\\f{self.fonts[-1]}")

    def put(self, piece):
        if self.heading is not None:
            self.heading.append(piece)
        else:
            self.text.append(piece)

    def handle_data(self, data):
        self.put(roff_text(data))


def make_man(lines, version):
    writer = ManWriter()
    writer.pending = ".PP"
    writer.feed("".join(lines))
    writer.close()
    writer.flush()
    # No paragraph macro right before a heading or another paragraph macro.
    body = []
    for line in writer.out:
        if line in (".PP",) and body and body[-1] in (".PP", ".IP"):
            body.pop()
        if (line.startswith(".SH") or line.startswith(".SS")) and body and body[-1] == ".PP":
            body.pop()
        body.append(line)
    while body and body[-1] == ".PP":
        body.pop()
    head = [f'.TH KORVANE-SCRIPT 5 "" "korvane {version}" "File Formats"']
    return "\n".join(head + body) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=("help", "man", "text"))
    parser.add_argument("source")
    parser.add_argument("output")
    parser.add_argument("--version", default="")
    parser.add_argument("--set", action="append", default=[])
    args = parser.parse_args()
    with open(args.source, encoding="utf-8") as file:
        lines = file.readlines()
    flags = set(args.set) | {args.kind}
    kept = select(lines, flags, part_only=args.kind == "man")
    text = make_man(kept, args.version) if args.kind == "man" else "".join(kept)
    with open(args.output, "w", encoding="utf-8", newline="\n") as file:
        file.write(text)


if __name__ == "__main__":
    main()
