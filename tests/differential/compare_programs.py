#!/usr/bin/python3
"""Old against new: runs two korvane-cli programs on a few thousand random scripts and requires
the same page bytes, exit status and standard error from both. A maintainer runs it before
merging a change to how lines, values or SQL are handled; it is no ctest entry, since comparing
a build's program with itself proves nothing.

How to run it:
    git worktree add /tmp/korvane-old <old commit>        # e.g. main before the change
    cmake -S /tmp/korvane-old -B /tmp/korvane-old/build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build /tmp/korvane-old/build --target korvane-cli
    cmake --preset release && cmake --build --preset release --target korvane-cli   # the new one
    tests/differential/compare_programs.py --old /tmp/korvane-old/build/src/cli/korvane-cli \\
        --new build/release/src/cli/korvane-cli [--scripts 3000] [--seed 1] [--keep DIR]

The scripts are made from --seed, so a run can be repeated exactly; script k of a seed is the
same whatever --scripts says. Each script is UTF-8 or Windows-1252, with CRLF or LF line ends,
and holds text lines with references to fields and variables (also odd dollars and long lines,
some around the long-line size of 64 KiB), defines, ifs (nested), and record loops nested up to
three deep over a small SQLite database made in the work folder, whose values hold markup,
non-ASCII text, invalid UTF-8, directives and references; it runs with --escape-html or without,
sometimes with -D values. Both programs run in the same folder on the same script path and page
path, with SOURCE_DATE_EPOCH and the locale fixed. At the first difference the script is kept as
first-difference.htms in the work folder and shown, with both outputs from the first byte where
they part; the exit status is then 1."""

import argparse
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile

START = "<!--\u00a7"

DATABASE = r"""
CREATE TABLE T(Id INTEGER PRIMARY KEY, V);
INSERT INTO T VALUES (1, 'plain'), (2, 'a & b <c> "d" ''e'''), (3, 'Grüße €'), (4, '<!--§define $n1$=from T-->'),
  (5, '$Id$ $$ $'), (6, CAST(x'47FF72263C' AS TEXT)), (7, ''), (8, NULL), (9, 2.5),
  (10, '<!--§if 1==2-->'), (11, '<!--§endif-->'), (12, '<!--§define $N2$=&<'),
  (13, 'Łódź 😀'), (14, '<!--'), (15, printf('%.300c', 'w')), (16, '<!--§nextrec-->'),
  (17, -42), (18, 1e300), (19, CAST(x'EFBBBF3C62' AS TEXT)), (20, 'a$b$c');
CREATE TABLE U(K INTEGER, W);
INSERT INTO U VALUES (1, 'u1'), (1, '<u&>'), (2, 'ü'), (3, CAST(x'C3' AS TEXT)), (3, '3'), (3, 'x'),
  (4, '<!--§define $n1$=from U'), (5, 1), (6, '1'), (6, 'Zoë'), (9, 2), (12, ''), (13, '$W$'),
  (15, 'y'), (16, '<!--§if $Id$==16-->'), (17, 0.1), (20, 'w"20''');
CREATE TABLE X(J INTEGER, Z);
INSERT INTO X VALUES (1, 'z1'), (1, 'z<'), (2, 'é'), (3, 'zz'), (6, CAST(x'80' AS TEXT)), (0, 'none'),
  (3, printf('%.70000c', 'q'));
"""


class Generator:
    """Script k of a seed: text lines, defines, ifs and loops nested up to three deep."""

    def __init__(self, seed, k):
        self.random = random.Random(f"{seed}/{k}")
        self.lines = []
        self.if_depth = 0

    def pick(self, n):
        return self.random.randrange(n)

    def chance(self, one_in):
        return self.pick(one_in) == 0

    def one_of(self, items):
        return items[self.pick(len(items))]

    def script(self):
        self.cp1252 = self.chance(2)
        self.line_end = "\r\n" if self.chance(2) else "\n"
        self.escape = self.chance(2)
        self.defines = []
        if self.chance(4):
            self.defines.append(self.one_of(["n1=from -D", "N2=<&>", "d=ü€", "e=$n1$", "s=$"]))
        self.line(START + self.one_of(["opendb d.db-->", "opendb d.db", "opendb d.db as db-->"]))
        if self.chance(2):
            self.line(START + "define $s$=$-->")  # lets a define name $n1$ itself
        self.block(0, 0, 3 + self.pick(10))
        text = "".join(self.lines)
        if self.chance(4):
            text = text[: -len(self.line_end)]  # the last line without its end
        return text

    def encoded(self, text):
        return text.encode("cp1252", "replace") if self.cp1252 else text.encode("utf-8")

    def reference(self, depth):
        everywhere = ["$n1$", "$N2$", "$nope$", "$appname$", "$$", "$", "$$$", "$s$", "$time$",
                      "$Date$", "$date$", "$d$", "$x y$", "$e$", "a$b", "$ $", "$é$", "$scriptfile$"]
        fields = ["$Id$", "$V$", "$v$", "$K$", "$W$", "$J$", "$Z$", "$db:Id$", "$id$"]
        # Field names also outside their loops, where they hold the last record's values or are
        # unset.
        if (depth > 0 or self.chance(3)) and self.chance(2):
            return self.one_of(fields)
        return self.one_of(everywhere)

    def text(self, depth):
        words = ["a", " ", "<p>", "</p>", "&amp;", "&", "<", ">", "\"", "'", "x=y", "--", "<!--",
                 "é", "§", "€", "üß", "==", "1", "\t", "-->", START]
        pieces = [self.reference(depth) if self.chance(2) else self.one_of(words)
                  for _ in range(self.pick(8))]
        text = "".join(pieces)
        if self.chance(40):
            text += "l" * (200 + self.pick(3000)) + self.reference(depth)
        elif depth <= 1 and self.chance(250):
            text += "L" * (64 * 1024 - 8 + self.pick(16)) + self.reference(depth)  # the long-line size
        return text

    def line(self, text):
        self.lines.append(text + self.line_end)

    def block(self, depth, outer, count):
        for _ in range(count):
            what = self.pick(12)
            if what < 5 or (what == 11 and depth == 3):
                self.line(self.text(depth))
            elif what < 7:
                names = ["$n1$", "$N2$", "$d$", "$s$n1$s$", "$x y$", "$e$"]
                value = (START + "define $n1$=" + self.text(depth)) if self.chance(3) else self.text(depth)
                self.line(START + "define " + self.one_of(names) + "=" + value + ("-->" if self.chance(2) else ""))
            elif what < 9 and self.if_depth < 3:
                conditions = ["1==2", "1==1", "$Id$==2", "$V$==plain", "$nope$==$nope$", "$n1$==from T",
                              "$W$==u1", "a == a", "$K$==3", "$Z$==z1", "$d$==ü€"]
                self.line(START + "if " + self.one_of(conditions) + "-->")
                self.if_depth += 1
                self.block(depth, outer, 1 + self.pick(3))
                self.if_depth -= 1
                self.line(START + "endif-->")
            elif what == 9 and self.chance(2):
                # A reference where the line begins, which a value may make a directive.
                self.line(self.one_of(["$n1$", "$N2$", "$V$", "$W$", "$d$"]) + (self.text(depth) if self.chance(2) else ""))
            elif depth < 3:
                self.loop(depth + 1, outer)
            else:
                self.line(self.text(depth))

    def loop(self, depth, outer):
        outer_queries = ["SELECT Id, V FROM T ORDER BY Id", "SELECT Id, V FROM T WHERE Id <= 6 ORDER BY Id",
                         "SELECT Id, V FROM T WHERE Id > 9 ORDER BY Id DESC",
                         "SELECT Id, V FROM T WHERE Id % 3 = 1 ORDER BY Id", "SELECT * FROM T WHERE Id = 99"]
        u_queries = ["SELECT K, W FROM U WHERE K = $Id$ ORDER BY rowid",
                     "SELECT K, W FROM U WHERE (K = $Id$) ORDER BY rowid", "SELECT K, W FROM U WHERE K = $Id$",
                     "SELECT K, W FROM U WHERE K <= $Id$ AND K > $Id$ - 3 ORDER BY rowid",
                     "SELECT K, W FROM U ORDER BY rowid LIMIT 3", "SELECT K, W FROM U WHERE W = '$V$'"]
        x_queries = ["SELECT J, Z FROM X WHERE J = $K$ ORDER BY rowid", "SELECT J, Z FROM X WHERE J = $W$",
                     "SELECT J, Z FROM X WHERE J < 3 ORDER BY rowid", "SELECT J, Z FROM X WHERE J = $K$"]
        table = outer + 1 + (1 if outer < 2 and self.chance(4) else 0)
        query = self.one_of(outer_queries if table == 1 else u_queries if table == 2 else x_queries)
        self.line(START + "foreachrec " + query + ("" if self.chance(8) else "-->"))
        self.block(depth, min(table, 2), 1 + self.pick(4))
        self.line(START + "nextrec-->")


def run(program, folder, script_bytes, gen):
    """The page (None when there is none), the exit status and standard error of one run."""
    script, page = os.path.join(folder, "script.htms"), os.path.join(folder, "page.html")
    with open(script, "wb") as f:
        f.write(script_bytes)
    if os.path.exists(page):
        os.remove(page)
    argv = [program] + (["--escape-html"] if gen.escape else [])
    for define in gen.defines:
        argv += ["-D", define]
    env = dict(os.environ, SOURCE_DATE_EPOCH="1717590896", LC_ALL="C.UTF-8", LANG="C.UTF-8",
               QT_QPA_PLATFORM="offscreen", TZ="UTC")
    done = subprocess.run(argv + [script, page], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    body = None
    if os.path.exists(page):
        with open(page, "rb") as f:
            body = f.read()
    return body, done.returncode, done.stderr


def shown(data, start, width=600):
    """Bytes from start, printable, marked where cut."""
    if data is None:
        return "(no page)"
    piece = data[max(0, start - 80): start + width]
    return f"[{len(data)} bytes; from byte {max(0, start - 80)}] {piece!r}"


def first_difference(a, b):
    if a is None or b is None:
        return 0
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--old", required=True, help="korvane-cli before the change")
    parser.add_argument("--new", required=True, help="korvane-cli after the change")
    parser.add_argument("--scripts", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", help="the work folder, kept (by default a temporary one, removed)")
    args = parser.parse_args()
    old, new = os.path.abspath(args.old), os.path.abspath(args.new)
    folder = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="korvane-compare-")
    os.makedirs(folder, exist_ok=True)
    db = os.path.join(folder, "d.db")
    if os.path.exists(db):
        os.remove(db)
    with sqlite3.connect(db) as connection:
        connection.executescript(DATABASE)
    connection.close()
    counts = {"cp1252": 0, "escape": 0, "failed": 0, "loops": 0}
    try:
        for k in range(args.scripts):
            gen = Generator(args.seed, k)
            script = gen.encoded(gen.script())
            a = run(old, folder, script, gen)
            b = run(new, folder, script, gen)
            counts["cp1252"] += gen.cp1252
            counts["escape"] += gen.escape
            counts["failed"] += a[1] != 0
            counts["loops"] += b"foreachrec" in script
            if a != b:
                kept = os.path.join(folder, "first-difference.htms")
                with open(kept, "wb") as f:
                    f.write(script)
                print(f"script {k} of seed {args.seed} differs (kept as {kept};"
                      f" {'Windows-1252' if gen.cp1252 else 'UTF-8'},"
                      f" {'--escape-html' if gen.escape else 'no escaping'}, -D {gen.defines}):")
                print(shown(script, 0, 4000))
                for what, x, y in (("page", a[0], b[0]), ("exit status", a[1], b[1]), ("standard error", a[2], b[2])):
                    if x != y:
                        if isinstance(x, int):
                            print(f"{what}: old {x}, new {y}")
                        else:
                            at = first_difference(x, y)
                            print(f"{what} parts at byte {at}:\n  old {shown(x, at)}\n  new {shown(y, at)}")
                return 1
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    print(f"{args.scripts} scripts of seed {args.seed}: the same pages, exit statuses and standard error"
          f" ({counts['cp1252']} in Windows-1252, {counts['escape']} with --escape-html,"
          f" {counts['loops']} with loops, {counts['failed']} runs with exit status other than 0)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
