#!/usr/bin/env python3
"""Times korvane-cli on a script of N ifs that no endif closes, with and without --warn.

The warnings for ifs still open at the end cost time in proportion to their number; this shows
the two runs side by side for a few sizes. Usage: open_ifs.py [--build build/release] [--runs 3]

Measured on the development machine (release build, best of 3, warnings to /dev/null):

      open ifs   plain s  --warn s
        100000      0.02      0.11
        300000      0.05      0.33
       1000000      0.15      1.10

The time with --warn is that of writing one warning line for each open if (1M lines, 80 MB).
"""
import argparse
import os
import subprocess
import tempfile
import time


def best_of(runs, args, cwd):
    best = None
    for _ in range(runs):
        began = time.perf_counter()
        subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        took = time.perf_counter() - began
        best = took if best is None else min(best, took)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="100000,1000000")
    options, _ = parser.parse_known_args()  # run.sh hands every script the same extra arguments
    cli = os.path.abspath(os.path.join(options.build, "src/cli/korvane-cli"))
    print(f"{'open ifs':>10} {'plain s':>9} {'--warn s':>9}")
    with tempfile.TemporaryDirectory() as folder:
        for size in (int(s) for s in options.sizes.split(",")):
            with open(os.path.join(folder, "s.htms"), "w", encoding="utf-8") as script:
                script.write("<!--\u00a7if a==a-->\n" * size)
            plain = best_of(options.runs, [cli, "s.htms", "out.html"], folder)
            warned = best_of(options.runs, [cli, "--warn", "s.htms", "out.html"], folder)
            print(f"{size:>10} {plain:>9.2f} {warned:>9.2f}")


if __name__ == "__main__":
    main()
