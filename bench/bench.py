#!/usr/bin/python3
"""Runs the benchmark's workloads with korvane-cli and with each peer, alternately, after a
warm-up; checks that every tool wrote the same lines; prints the median wall times, the ratios
and the peak memory (the maximum resident set, by /usr/bin/time -f %M), and whether
each target is met. Beside the peers runs each workload's floor, a C program that does the same
job on libsqlite3 with nothing else (bench/floor), making its page the way korvane-cli does (a
new file, synced and renamed over the old one), and the same floor writing its page in place with
no sync ("plain"), for the cost of the durable page; the large data (W1 at 10 million records, W3
at 2 million lines) runs with korvane-cli and the floor only, for the memory figures, in at most
three rounds. Usage: bench.py --build DIR --data DIR [--runs N]"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
PEERS = os.path.join(HERE, "peers.py")
W3_ENV = {"first": "Grüße", "second": "a longer value of some forty characters..", "third": "42"}


class Tool:
    """One way to make one workload's page: the command, its stdin and stdout, and its env."""

    def __init__(self, name, argv, output, stdin=None, to_stdout=False, env=None, cwd=None):
        self.name, self.argv, self.output = name, argv, output
        self.stdin, self.to_stdout, self.env, self.cwd = stdin, to_stdout, env, cwd
        self.times, self.rss, self.cpu = [], [], []

    def run(self):
        # The peak memory comes from /usr/bin/time: a child forked from this (large) process
        # would report this one's resident set as its own peak.
        # What the tool before wrote goes to the disk first: a tool that syncs its page would
        # otherwise wait behind the write-back of another tool's pages.
        os.sync()
        fin = open(self.stdin, "rb") if self.stdin else subprocess.DEVNULL
        fout = open(self.output, "wb") if self.to_stdout else subprocess.DEVNULL
        rss_file = self.output + ".rss"
        try:
            start = time.perf_counter()
            status = subprocess.call(["/usr/bin/time", "-f", "%M %U %S", "-o", rss_file] + self.argv,
                                     stdin=fin, stdout=fout, env=self.env, cwd=self.cwd)
            elapsed = time.perf_counter() - start
        finally:
            if self.stdin:
                fin.close()
            if self.to_stdout:
                fout.close()
        with open(rss_file) as f:
            rss, user, system = f.read().split()[-3:]
        os.remove(rss_file)
        if status != 0:
            sys.exit(f"{self.name}: exit status {status}: {' '.join(self.argv)}")
        self.cpu.append(float(user) + float(system))
        return elapsed, int(rss)  # seconds, KiB

    def median(self):
        return statistics.median(self.times)

    def peak(self):
        return max(self.rss)

    def cpu_median(self):
        return statistics.median(self.cpu)


def same_lines(tools):
    """True when every tool's output has the same lines, a CR before each LF not counting."""
    reference = None
    for tool in tools:
        with open(tool.output, "rb") as f:
            data = f.read().replace(b"\r\n", b"\n")
        if reference is None:
            reference, first = data, tool
        elif data != reference:
            a, b = reference.split(b"\n"), data.split(b"\n")
            for i, (x, y) in enumerate(zip(a, b)):
                if x != y:
                    print(f"  {first.name} and {tool.name} differ at line {i + 1}:\n    {x!r}\n    {y!r}")
                    break
            else:
                print(f"  {first.name} has {len(a)} lines, {tool.name} {len(b)}")
            return False
    return True


def measure(title, tools, runs, compare=True):
    """compare=False for tools whose pages differ by design (the same page in two encodings)."""
    print(f"{title}: warm-up, then {runs} rounds", flush=True)
    for tool in tools:
        tool.run()
        tool.cpu.clear()
    if compare and not same_lines(tools):
        sys.exit(f"{title}: the outputs differ")
    for _ in range(runs):
        for tool in tools:
            elapsed, rss = tool.run()
            tool.times.append(elapsed)
            tool.rss.append(rss)
    return tools


def print_against(workload, tools):
    """The table of one workload: each tool's median, KORVANE (the first tool) over it, CPU and
    peak memory."""
    k = tools[0]
    print()
    print(f"{'workload':<16} {'tool':<22} {'median s':>9} {'KORVANE/tool':>13} {'cpu s':>7} {'peak MiB':>9}")
    for tool in tools:
        ratio = "" if tool is k else f"{k.median() / tool.median():.3f}"
        print(f"{workload:<16} {tool.name:<22} {tool.median():>9.3f} {ratio:>13} {tool.cpu_median():>7.2f}"
              f" {tool.peak() / 1024:>9.1f}")


def arguments():
    """The command line of the benchmarks over a data folder: --build, --data and --runs, and the
    absolute path of the build's korvane-cli (a relative output would be taken from the script's
    folder)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    return args, os.path.abspath(os.path.join(args.build, "src/cli/korvane-cli"))


def main():
    args, cli = arguments()
    window = os.path.abspath(os.path.join(args.build, "bench/korvane-bench-window"))
    floor_dir = os.path.abspath(os.path.join(args.build, "bench/floor"))
    d = os.path.abspath(args.data)
    out = os.path.join(d, "out")
    os.makedirs(out, exist_ok=True)

    def korvane(name, script, output):
        return Tool(name, [cli, script, output], output)

    def peer(name, kind, db, output, template=None):
        return Tool(name, [PY, PEERS, kind, db, output] + ([template] if template else []), output)

    def c_floors(workload, source, name):
        """The workload's floor, making its page as korvane-cli does, and the same floor writing it
        in place with no sync (KORVANE_FLOOR_PLAIN=1)."""
        argv = [f"{floor_dir}/korvane-floor-{workload}", source]
        return [Tool("C floor", argv + [f"{out}/{name}-floor.html"], f"{out}/{name}-floor.html"),
                Tool("C floor plain", argv + [f"{out}/{name}-plain.html"], f"{out}/{name}-plain.html",
                     env=dict(os.environ, KORVANE_FLOOR_PLAIN="1"))]

    rows = []  # (workload, tool, korvane tool)

    def flat(size, runs, with_window):
        w = f"{d}/w1-{size}"
        k = korvane("korvane-cli", f"{w}/w1.htms", f"{out}/w1-{size}-korvane.html")
        tools = [k, *c_floors("w1", f"{w}/customers.db", f"w1-{size}"),
                 Tool("sqlite3 -list", ["sqlite3", "-list", f"{w}/customers.db"], f"{out}/w1-{size}-sqlite3.html",
                      stdin=f"{w}/w1.sql", to_stdout=True),
                 peer("python f-strings", "flat-fstring", f"{w}/customers.db", f"{out}/w1-{size}-fstring.html"),
                 peer("jinja2", "flat-jinja", f"{w}/customers.db", f"{out}/w1-{size}-jinja.html", f"{w}/w1.j2")]
        if with_window:
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            tools.append(Tool("korvane window panel", [window, f"{w}/w1.htms", f"{out}/w1-{size}-window.html"],
                              f"{out}/w1-{size}-window.html", env=env))
        measure(f"W1 flat, {size} customers", tools, runs)
        rows.extend((f"W1 flat {size}", t, k) for t in tools)
        return k

    # The memory floor: korvane-cli on a one-line script, i.e. the program and its libraries.
    with open(f"{out}/floor.htms", "wb") as f:
        f.write(b"<p>floor</p>\r\n")
    floor = korvane("korvane-cli one line", f"{out}/floor.htms", f"{out}/floor.html")
    measure("Floor: korvane-cli on a one-line script", [floor], args.runs)
    rows.append(("floor", floor, floor))

    k1m = flat("1m", args.runs, True)
    k100k = flat("100k", args.runs, False)

    k2 = korvane("korvane-cli", f"{d}/w2.htms", f"{out}/w2-korvane.html")
    tools = [k2, *c_floors("w2", f"{d}/shop.db", "w2"),
             peer("python f-strings", "nested-fstring", f"{d}/shop.db", f"{out}/w2-fstring.html"),
             peer("jinja2", "nested-jinja", f"{d}/shop.db", f"{out}/w2-jinja.html", f"{d}/w2.j2")]
    measure("W2 nested, 10,000 customers x 10 orders", tools, args.runs)
    rows.extend(("W2 nested", t, k2) for t in tools)

    # The inner query's key at the end of its SQL against the same query with it in brackets.
    k2end = korvane("korvane-cli key at the end", f"{d}/w2-end.htms", f"{out}/w2-end.html")
    k2bracketed = korvane("korvane-cli key in brackets", f"{d}/w2-bracketed.htms", f"{out}/w2-bracketed.html")
    measure("W2 with the inner query's key at the end of its SQL, and in brackets", [k2end, k2bracketed], args.runs)

    # The three-level nesting, 10,000 customers x 10 orders x 3 lines, beside its floor.
    k4 = korvane("korvane-cli", f"{d}/w4.htms", f"{out}/w4-korvane.html")
    tools = [k4, *c_floors("w4", f"{d}/deep.db", "w4")]
    measure("W4 three levels, 10,000 x 10 x 3", tools, args.runs)
    rows.extend(("W4 three levels", t, k4) for t in tools)

    k3 = korvane("korvane-cli", f"{d}/w3.htms", f"{out}/w3-korvane.html")
    env = dict(os.environ, **W3_ENV)
    tools = [k3, *c_floors("w3", f"{d}/w3.htms", "w3"),
             Tool("envsubst", ["envsubst"], f"{out}/w3-envsubst.html", stdin=f"{d}/w3.txt", to_stdout=True, env=env)]
    measure("W3 text, 200,000 lines", tools, args.runs)
    rows.extend(("W3 text", t, k3) for t in tools)

    # W1 and W3 with the script, and so the page, in Windows-1252 (the marker's § is not UTF-8
    # there), beside the same scripts in UTF-8.
    def windows1252(source, target):
        with open(source, encoding="utf-8", newline="") as f:
            text = f.read()
        with open(target, "wb") as f:
            f.write(text.encode("cp1252"))

    w = f"{d}/w1-1m"
    windows1252(f"{w}/w1.htms", f"{w}/w1-1252.htms")
    windows1252(f"{d}/w3.htms", f"{d}/w3-1252.htms")
    k1_utf8 = korvane("korvane-cli UTF-8", f"{w}/w1.htms", f"{out}/w1-utf8.html")
    k1_1252 = korvane("korvane-cli Windows-1252", f"{w}/w1-1252.htms", f"{out}/w1-1252.html")
    measure("W1 flat 1m, in UTF-8 and in Windows-1252", [k1_utf8, k1_1252], args.runs, compare=False)
    k3_utf8 = korvane("korvane-cli UTF-8", f"{d}/w3.htms", f"{out}/w3-utf8.html")
    k3_1252 = korvane("korvane-cli Windows-1252", f"{d}/w3-1252.htms", f"{out}/w3-1252.html")
    measure("W3 text, in UTF-8 and in Windows-1252", [k3_utf8, k3_1252], args.runs, compare=False)
    rows.extend(("W1 by encoding", t, t) for t in (k1_utf8, k1_1252))
    rows.extend(("W3 by encoding", t, t) for t in (k3_utf8, k3_1252))
    rows.extend(("W2 key end/brkt", t, t) for t in (k2end, k2bracketed))

    # One huge line and one huge field value: the peak memory in proportion to their size.
    huge = 200 * 1024 * 1024
    huge_line = f"{out}/huge-line.htms"
    if not os.path.exists(huge_line) or os.path.getsize(huge_line) != huge + 2:
        with open(huge_line, "wb") as f:
            f.write(b"x" * huge + b"\r\n")
    huge_db = f"{out}/huge-value.db"
    if not os.path.exists(huge_db):
        subprocess.check_call(["sqlite3", huge_db, f"CREATE TABLE t(v); INSERT INTO t VALUES (printf('%.*c', {huge}, 'x'));"])
    with open(f"{out}/huge-value.htms", "wb") as f:
        f.write("<!--§opendb huge-value.db\r\n<!--§foreachrec SELECT v FROM t\r\n$v$\r\n<!--§nextrec\r\n".encode())
    # The same value inside other text on its line, and twice on one line.
    with open(f"{out}/huge-value-p.htms", "wb") as f:
        f.write("<!--§opendb huge-value.db\r\n<!--§foreachrec SELECT v FROM t\r\n<p>$v$</p>\r\n<!--§nextrec\r\n".encode())
    # Twice, a value of 120 MiB: a line of two 200 MiB values passes the longest line there is.
    half = 120 * 1024 * 1024
    half_db = f"{out}/huge-value-120.db"
    if not os.path.exists(half_db):
        subprocess.check_call(["sqlite3", half_db, f"CREATE TABLE t(v); INSERT INTO t VALUES (printf('%.*c', {half}, 'x'));"])
    with open(f"{out}/huge-value-twice.htms", "wb") as f:
        f.write("<!--§opendb huge-value-120.db\r\n<!--§foreachrec SELECT v FROM t\r\n$v$$v$\r\n<!--§nextrec\r\n".encode())
    k_line = korvane("korvane-cli", huge_line, f"{out}/huge-line.html")
    k_value = korvane("korvane-cli", f"{out}/huge-value.htms", f"{out}/huge-value.html")
    k_value_p = korvane("korvane-cli", f"{out}/huge-value-p.htms", f"{out}/huge-value-p.html")
    k_value_twice = korvane("korvane-cli", f"{out}/huge-value-twice.htms", f"{out}/huge-value-twice.html")
    runs = min(args.runs, 3)
    measure("Huge line, 200 MiB", [k_line], runs)
    measure("Huge value, 200 MiB", [k_value], runs)
    measure("Huge value inside <p>...</p>", [k_value_p], runs)
    measure("Huge value, 120 MiB, twice on one line", [k_value_twice], runs)
    rows.append(("huge line", k_line, k_line))
    rows.append(("huge value", k_value, k_value))
    rows.append(("huge value <p>", k_value_p, k_value_p))
    rows.append(("huge value x2", k_value_twice, k_value_twice))

    # The large data: korvane-cli and the floor only.
    large_runs = min(args.runs, 3)
    w = f"{d}/w1-10m"
    k1_10m = korvane("korvane-cli", f"{w}/w1.htms", f"{out}/w1-10m-korvane.html")
    tools = [k1_10m, *c_floors("w1", f"{w}/customers.db", "w1-10m")]
    measure("W1 flat, 10m customers", tools, large_runs)
    rows.extend(("W1 flat 10m", t, k1_10m) for t in tools)
    w = f"{d}/w3-2m"
    k3_2m = korvane("korvane-cli", f"{w}/w3.htms", f"{out}/w3-2m-korvane.html")
    tools = [k3_2m, *c_floors("w3", f"{w}/w3.htms", "w3-2m")]
    measure("W3 text, 2,000,000 lines", tools, large_runs)
    rows.extend(("W3 text 2m", t, k3_2m) for t in tools)

    print()
    print(f"machine: nproc {len(os.sched_getaffinity(0))}, load average {os.getloadavg()[0]:.1f} at the end;"
          f" {args.runs} runs each after a warm-up; medians; cpu = user + system")
    print(f"{'workload':<16} {'tool':<28} {'median s':>9} {'KORVANE/tool':>13} {'cpu s':>7} {'peak MiB':>9}")
    for workload, tool, k in rows:
        # The window's run is KORVANE too: its ratio to the command line is among the targets.
        ratio = "" if tool is k or tool.name.startswith("korvane") else f"{k.median() / tool.median():.3f}"
        print(f"{workload:<16} {tool.name:<28} {tool.median():>9.3f} {ratio:>13} {tool.cpu_median():>7.2f}"
              f" {tool.peak() / 1024:>9.1f}")

    by = {(w, t.name): t for w, t, _ in rows}

    # The floor and the peer of each workload side by side.
    print()
    print(f"{'workload':<16} {'korvane s':>9} {'floor s':>8} {'KORVANE/floor':>13} {'plain s':>8} {'K/plain':>8}"
          f" {'peer':<14} {'KORVANE/peer':>12} {'peak MiB':>9}")
    for workload, peer_name in (("W1 flat 1m", "sqlite3 -list"), ("W1 flat 10m", None), ("W2 nested", "jinja2"),
                                ("W3 text", "envsubst"), ("W3 text 2m", None), ("W4 three levels", None)):
        k, f = by[(workload, "korvane-cli")], by[(workload, "C floor")]
        plain = by[(workload, "C floor plain")]
        p = by.get((workload, peer_name))
        versus = f"{p.name:<14} {k.median() / p.median():>12.3f}" if p else f"{'':<14} {'':>12}"
        print(f"{workload:<16} {k.median():>9.3f} {f.median():>8.3f} {k.median() / f.median():>13.3f}"
              f" {plain.median():>8.3f} {k.median() / plain.median():>8.3f} {versus} {k.peak() / 1024:>9.1f}")

    def ratio(workload, name):
        return by[(workload, "korvane-cli")].median() / by[(workload, name)].median()

    window_ratio = by[("W1 flat 1m", "korvane window panel")].median() / k1m.median()
    checks = [
        ("W1 korvane/sqlite3 -list <= 1.0", ratio("W1 flat 1m", "sqlite3 -list"), 1.0),
        ("W1 korvane/jinja2 <= 0.4", ratio("W1 flat 1m", "jinja2"), 0.4),
        ("W2 korvane/jinja2 <= 0.6", ratio("W2 nested", "jinja2"), 0.6),
        ("W3 korvane/envsubst <= 1.0", ratio("W3 text", "envsubst"), 1.0),
        ("W1 peak MiB <= 16", k1m.peak() / 1024, 16.0),
        ("W1 peak 1m - 100k MiB <= 1", abs(k1m.peak() - k100k.peak()) / 1024, 1.0),
        ("W1 window panel/cli <= 1.1", window_ratio, 1.1),
        ("huge line peak/size <= 3.2", k_line.peak() * 1024 / huge, 3.2),
        ("huge value peak/size <= 3.2", k_value.peak() * 1024 / huge, 3.2),
        ("huge value <p> peak/size <= 3.2", k_value_p.peak() * 1024 / huge, 3.2),
        ("huge value x2 peak/size <= 3.2", k_value_twice.peak() * 1024 / half, 3.2),
        ("W1 korvane/floor <= 1.3", ratio("W1 flat 1m", "C floor"), 1.3),
        ("W2 korvane/floor <= 1.3", ratio("W2 nested", "C floor"), 1.3),
        ("W2 key at end/brackets <= 1.05", k2end.median() / k2bracketed.median(), 1.05),
        ("W3 korvane/floor <= 1.3", ratio("W3 text", "C floor"), 1.3),
        ("W4 korvane/floor <= 1.4", ratio("W4 three levels", "C floor"), 1.4),
        ("W1 Windows-1252/UTF-8 <= 1.1", k1_1252.median() / k1_utf8.median(), 1.1),
        ("W3 Windows-1252/UTF-8 <= 1.1", k3_1252.median() / k3_utf8.median(), 1.1),
        ("W1 10m peak MiB <= 16", k1_10m.peak() / 1024, 16.0),
        ("W3 peak MiB <= 16", k3.peak() / 1024, 16.0),
        ("W3 2m peak MiB <= 16", k3_2m.peak() / 1024, 16.0),
    ]
    print()
    missed = 0
    for text, value, limit in checks:
        ok = value <= limit
        missed += not ok
        print(f"{'met ' if ok else 'MISSED'} {text:<34} {value:.3f}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
