#!/usr/bin/env python3
"""Checks an editor's grammar for KORVANE scripts with the editor's own engine on sample.htms:
the syntax group, format or scope at each place that sample-expect.txt names.

  check_grammar.py vim SYNTAX_FOLDER        (the folder that holds ftdetect/ and syntax/)
  check_grammar.py kate DEFINITION_XML
  check_grammar.py textmate GRAMMAR_JSON NODE_MODULES
  check_grammar.py registration SOURCE_TREE   (every editor takes *.htms and the MIME type that
                                               the desktop data declares)

A tool that is not installed skips the check with a message (exit 77), except in CI (CI=true),
where it fails.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "sample.htms")
COLUMN = {"vim": 1, "kate": 2, "textmate": 3}


def missing(what):
    print(f"{what}: the check is skipped")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)


def places(engine):
    """(line, column in characters, both from 0, expected) for each row that checks engine."""
    with open(SAMPLE, encoding="utf-8") as file:
        lines = file.read().split("\n")
    rows = []
    with open(os.path.join(HERE, "sample-expect.txt"), encoding="utf-8") as file:
        for row in file:
            if row.startswith("#") or not row.strip():
                continue
            fields = row.rstrip("\n").split("\t")
            needle, expected = fields[0], fields[COLUMN[engine]]
            if expected == "-":
                continue
            before, after = needle.split("|")
            text = before + after
            found = [(n, line.find(text)) for n, line in enumerate(lines) if text in line]
            if not found:
                sys.exit(f"sample.htms holds no {text!r}")
            line, column = found[0]
            rows.append((needle, line, column + len(before), expected))
    return lines, rows


def vim(folder):
    if not shutil.which("vim"):
        missing("vim is not installed")
    lines, rows = places("vim")
    with tempfile.TemporaryDirectory() as work:
        probe = os.path.join(work, "probe.vim")
        out = os.path.join(work, "out.txt")
        with open(probe, "w", encoding="utf-8") as file:
            file.write("let s:out = [&filetype]\n")
            for _, line, column, _ in rows:
                byte = len(lines[line][:column].encode("utf-8")) + 1
                file.write(f"call add(s:out, synIDattr(synID({line + 1}, {byte}, 1), 'name'))\n")
            file.write(f"call writefile(s:out, '{out}')\nqa!\n")
        subprocess.run(["vim", "-es", "-N", "-u", "NONE", "-i", "NONE", "--cmd",
                        f"set rtp^={folder}", "-c", "filetype on", "-c", "syntax on",
                        "-c", f"edit {SAMPLE}", "-c", f"source {probe}"],
                       check=False, timeout=120, stdin=subprocess.DEVNULL)
        with open(out, encoding="utf-8") as file:
            got = file.read().split("\n")
    if got[0] != "korvane":
        return [f"a .htms file gets the file type {got[0]!r}, not korvane"]
    return compare(rows, got[1:])


def kate_formats(output, known):
    """The format at each column of each line, read from the highlighter's format trace: a line
    of text, then rows of '|' marking where a format begins and rows of format names."""
    result = []
    rows = output.split("\n")
    i = 0
    while i < len(rows):
        text = rows[i]
        i += 1
        starts = {}
        while i < len(rows) and rows[i].lstrip().startswith("|"):
            # A row of marks, then a row with the names of the formats that begin at some of them
            # (and a mark where a name follows on a later row). A name runs to the next mark.
            marks = [m.start() for m in re.finditer(r"\|", rows[i])]
            names = rows[i + 1] if i + 1 < len(rows) else ""
            taken = [c for c in marks if c < len(names) and names[c] != " "
                     and (c == 0 or names[c - 1] == " " or names[c] == "|")]
            for k, column in enumerate(taken):
                if names[column] == "|":
                    continue
                # A name of the definition is read whole: a mark may stand under its blank.
                whole = [n for n in known if names.startswith(n, column)
                         and names[column + len(n):column + len(n) + 1] in ("", " ", "|")]
                end = taken[k + 1] if k + 1 < len(taken) else len(names)
                starts[column] = max(whole, key=len) if whole else names[column:end].strip()
            i += 2
        formats = []
        current = ""
        for column in range(len(text)):
            current = starts.get(column, current)
            formats.append(current)
        result.append(formats)
    return result


def kate(definition):
    program = shutil.which("kate-syntax-highlighter")
    if not program:
        missing("kate-syntax-highlighter (package libkf5syntaxhighlighting-tools) is not installed")
    lines, rows = places("kate")
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "org.kde.syntax-highlighting", "syntax")
        os.makedirs(folder)
        shutil.copy(definition, folder)
        env = dict(os.environ, XDG_DATA_HOME=work, QT_LOGGING_RULES="kf.syntaxhighlighting*=true",
                   QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
        # The definition is found by the file's name and MIME type, as an editor finds it.
        listing = subprocess.run([program, "--list"], env=env, capture_output=True, text=True,
                                 timeout=120)
        if "KORVANE Script" not in listing.stdout.split("\n"):
            return ["the definition is not loaded: " + listing.stderr]
        run = subprocess.run([program, "-f", "ansi", "--syntax-trace", "format", SAMPLE],
                             env=env, capture_output=True, text=True, timeout=120)
    # Every complaint of the loader about the definition (an unknown context, format or rule, a
    # regular expression that does not compile) is a fault.
    complaints = [line for line in run.stderr.split("\n") if line.strip()]
    output = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", run.stdout)
    with open(definition, encoding="utf-8") as file:
        known = re.findall(r'<itemData name="([^"]+)"', file.read())
    formats = kate_formats(output, known)
    faults = [f"the definition's loader says: {line}" for line in complaints]
    got = []
    for _, line, column, _ in rows:
        got.append(formats[line][column] if line < len(formats) and column < len(formats[line])
                   else "")
    return faults + compare(rows, got)


def textmate(grammar, modules):
    if not shutil.which("node"):
        missing("node is not installed")
    if not os.path.isdir(os.path.join(modules, "vscode-textmate")):
        missing(f"the npm modules are not in {modules}")
    _, rows = places("textmate")
    run = subprocess.run(["node", os.path.join(HERE, "textmate", "tokenize.js"), modules, grammar,
                          SAMPLE] + [f"{line}:{column}" for _, line, column, _ in rows],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        return ["tokenize.js failed: " + run.stderr]
    scopes = json.loads(run.stdout)
    return compare(rows, [s[-1] if s else "" for s in scopes])


def registration(source):
    with open(os.path.join(source, "data", "desktop", "korvane.mime.xml"), encoding="utf-8") as file:
        mime = file.read()
    types = re.findall(r'<mime-type type="([^"]+)"', mime)
    globs = re.findall(r'<glob pattern="([^"]+)"', mime)
    if types != ["text/x-korvane-script"] or globs != ["*.htms"]:
        return [f"the desktop data declares {types} for {globs}"]
    faults = []
    with open(os.path.join(source, "editors", "vim", "ftdetect", "korvane.vim"), encoding="utf-8") as file:
        if not re.search(r"BufRead \*\.htms set filetype=korvane", file.read()):
            faults.append("vim: ftdetect does not give *.htms the file type korvane")
    with open(os.path.join(source, "editors", "ksyntaxhighlighting", "korvane.xml"), encoding="utf-8") as file:
        head = file.read()
    if 'extensions="*.htms"' not in head or f'mimetype="{types[0]}"' not in head:
        faults.append("KSyntaxHighlighting: the definition is not for *.htms and " + types[0])
    with open(os.path.join(source, "editors", "vscode", "package.json"), encoding="utf-8") as file:
        package = json.load(file)
    languages = package["contributes"]["languages"]
    grammars = package["contributes"]["grammars"]
    if [l.get("extensions") for l in languages] != [[".htms"]] or \
            [l.get("mimetypes") for l in languages] != [types]:
        faults.append("VS Code: the language is not for .htms and " + types[0])
    folder = os.path.join(source, "editors", "vscode")
    for path in [languages[0]["configuration"], grammars[0]["path"]]:
        if not os.path.isfile(os.path.join(folder, path)):
            faults.append(f"VS Code: the extension names {path}, which it does not hold")
    with open(os.path.join(folder, grammars[0]["path"]), encoding="utf-8") as file:
        if json.load(file)["scopeName"] != grammars[0]["scopeName"]:
            faults.append("VS Code: the grammar's scope is not the one the extension names")
    return faults


def compare(rows, got):
    return [f"at {needle!r} (line {line + 1}): {actual!r}, not {expected!r}"
            for (needle, line, _, expected), actual in zip(rows, got) if actual != expected]


def main():
    engine = sys.argv[1]
    faults = {"vim": vim, "kate": kate, "textmate": textmate,
              "registration": registration}[engine](*sys.argv[2:])
    for fault in faults:
        print("FAIL: " + fault)
    if faults:
        sys.exit(1)
    print(f"{engine}: as expected")


if __name__ == "__main__":
    main()
