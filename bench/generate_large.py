#!/usr/bin/python3
"""Makes the benchmark's large data, for the memory figures: the flat workload at 10 million
customers and the text workload at 2 million lines, from the same generators as the rest.
Usage: generate_large.py OUTDIR. Files already made by this version are kept."""

import os
import sys

import generate

VERSION = "1"  # bump when the data or the scripts change


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    stamp = f"{out}/.generated-large"
    if os.path.exists(stamp) and open(stamp).read() == VERSION:
        return
    os.makedirs(f"{out}/w1-10m", exist_ok=True)
    generate.make_customers(f"{out}/w1-10m/customers.db", 10_000_000)
    generate.make_flat_scripts(f"{out}/w1-10m")
    os.makedirs(f"{out}/w3-2m", exist_ok=True)
    generate.make_text_scripts(f"{out}/w3-2m", 2_000_000)
    generate.write(stamp, VERSION)


if __name__ == "__main__":
    main()
