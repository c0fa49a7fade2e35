#!/usr/bin/python3
"""The Jet benchmark: korvane-cli against korvane-bench-jetfloor (libmdb in one process, no
reader program, no SQL), side by side, alternately after a warm-up, on the same rows with the
same output. J1: 1,000 inner queries over the 275 rows of Table1 of testIndexCodesV1997.mdb;
J2: 200 opendb of that file, less a script of the same lines without them, per opendb.
Usage: jet_bench.py --build DIR --jet DIR --out DIR [--runs N]"""

import argparse
import os
import statistics
import subprocess
import sys
import time

LOOPS, OPENS, ROWS = 1000, 200, 275
S = "<!--\u00a7"


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


def same(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read().replace(b"\r\n", b"\n") == g.read().replace(b"\r\n", b"\n")


def timed(argv):
    start = time.perf_counter()
    if subprocess.call(argv, stdout=subprocess.DEVNULL) != 0:
        sys.exit(f"failed: {' '.join(argv)}")
    return time.perf_counter() - start


def measure(title, pairs, runs):
    """pairs: name -> argv, each run once to warm up, then alternately runs times."""
    print(f"{title}: warm-up, then {runs} rounds", flush=True)
    for argv in pairs.values():
        timed(argv)
    times = {name: [] for name in pairs}
    for _ in range(runs):
        for name, argv in pairs.items():
            times[name].append(timed(argv))
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--jet", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    cli = os.path.abspath(os.path.join(args.build, "src/cli/korvane-cli"))
    floor = os.path.abspath(os.path.join(args.build, "bench/korvane-bench-jetfloor"))
    mdb = os.path.abspath(os.path.join(args.jet, "testIndexCodesV1997.mdb"))
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)

    j1 = f"{out}/j1.htms"
    write(j1, f"{S}opendb {mdb} as j-->\n<ul>\n"
              f"{S}foreachrec WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {LOOPS}) "
              f"SELECT i FROM n in j as o-->\n"
              f"{S}foreachrec SELECT name, data FROM Table1 in j as r-->\n"
              f"<li>$j:o:i$ $j:r:name$ $j:r:data$</li>\n{S}nextrec-->\n{S}nextrec-->\n</ul>\n")
    lines = "".join(f"{S}opendb {mdb} as d{n}-->\n<p>{n}</p>\n" for n in range(1, OPENS + 1))
    j2, j2base = f"{out}/j2.htms", f"{out}/j2-base.htms"
    write(j2, lines)
    write(j2base, "".join(f"<p>{n}</p>\n" for n in range(1, OPENS + 1)))

    k1 = [cli, j1, f"{out}/j1-korvane.html"]
    f1 = [floor, "rows", mdb, "Table1", str(LOOPS), f"{out}/j1-floor.html"]
    k2 = [cli, j2, f"{out}/j2-korvane.html"]
    k2base = [cli, j2base, f"{out}/j2-base.html"]
    f2 = [floor, "opendb", mdb, str(OPENS), f"{out}/j2-floor.html"]
    f2base = [floor, "opendb", mdb, "0", f"{out}/j2-floor-base.html"]
    for argv in (k1, f1, k2, f2):
        timed(argv)
    if not same(f"{out}/j1-korvane.html", f"{out}/j1-floor.html") or \
            not same(f"{out}/j2-korvane.html", f"{out}/j2-floor.html"):
        sys.exit("the Jet pages of korvane-cli and the floor differ")

    t1 = measure(f"J1 Jet rows, {LOOPS} x {ROWS}", {"korvane-cli": k1, "floor": f1}, args.runs)
    t2 = measure(f"J2 Jet opendb, {OPENS}", {"korvane-cli": k2, "korvane-cli base": k2base,
                                            "floor": f2, "floor base": f2base}, args.runs)
    rows = LOOPS * ROWS
    per_open = lambda a, b: (t2[a] - t2[b]) / OPENS * 1000
    print()
    print(f"{'workload':<22} {'tool':<14} {'median s':>9} {'rows/s':>11} {'ms/opendb':>10}")
    for name in ("korvane-cli", "floor"):
        print(f"{'J1 rows 275k':<22} {name:<14} {t1[name]:>9.3f} {rows / t1[name]:>11,.0f}")
    print(f"{'J2 opendb x200':<22} {'korvane-cli':<14} {t2['korvane-cli']:>9.3f} {'':>11} "
          f"{per_open('korvane-cli', 'korvane-cli base'):>10.3f}")
    print(f"{'J2 opendb x200':<22} {'floor':<14} {t2['floor']:>9.3f} {'':>11} {per_open('floor', 'floor base'):>10.3f}")
    checks = [
        ("J1 rows/s >= 1,000,000", rows / t1["korvane-cli"], 1e6, True),
        ("J1 korvane/floor <= 2", t1["korvane-cli"] / t1["floor"], 2.0, False),
        ("J2 ms per opendb <= 2", per_open("korvane-cli", "korvane-cli base"), 2.0, False),
    ]
    print()
    missed = 0
    for text, value, limit, at_least in checks:
        ok = value >= limit if at_least else value <= limit
        missed += not ok
        print(f"{'met ' if ok else 'MISSED'} {text:<34} {value:,.3f}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
