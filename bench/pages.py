#!/usr/bin/env python3
"""Pages per second: 1,000 pages of ten records each written by one script with output lines,
against the same pages made by 1,000 runs of korvane-cli, one page each (the way a site was made
before output existed). The pages of both ways are compared byte for byte first.

Usage: pages.py [--build build/release] [--runs 5] [--pages 1000]
Medians of alternated runs; prints the pages per second of both and their ratio.
"""
import argparse
import os
import sqlite3
import statistics
import subprocess
import tempfile
import time

M = "<!--\u00a7"


def make_data(folder, pages):
    db = sqlite3.connect(os.path.join(folder, "site.db"))
    db.execute("CREATE TABLE Categories(Id INTEGER PRIMARY KEY, Name TEXT)")
    db.execute("CREATE TABLE Products(Id INTEGER PRIMARY KEY, Category INTEGER, Name TEXT, Price REAL)")
    db.executemany("INSERT INTO Categories VALUES (?, ?)", ((c, f"Category {c}") for c in range(pages)))
    db.executemany(
        "INSERT INTO Products VALUES (?, ?, ?, ?)",
        ((c * 10 + k, c, f"Product {c}-{k}", (c * 10 + k) * 0.25) for c in range(pages) for k in range(10)),
    )
    db.execute("CREATE INDEX ByCategory ON Products(Category)")
    db.commit()
    db.close()


BODY = [
    "<h1>$c:Name$</h1>",
    "<ul>",
    f"{M}foreachrec SELECT Name, Price FROM Products WHERE Category=$c:Id$ ORDER BY Id as p-->",
    "<li>$p:Name$: $p:Price$</li>",
    f"{M}nextrec-->",
    "</ul>",
]


def write_scripts(folder):
    # One script for every page, through output.
    lines = [f"{M}opendb site.db-->", "<p>index</p>",
             f"{M}foreachrec SELECT Id, Name FROM Categories ORDER BY Id as c-->",
             f"{M}output out/one/$c:Id$.html-->"] + BODY + [f"{M}nextrec-->"]
    with open(os.path.join(folder, "all.htms"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    # One script a page: the category comes in as -D id=N.
    lines = [f"{M}opendb site.db-->",
             f"{M}foreachrec SELECT Id, Name FROM Categories WHERE Id=$id$ as c-->"] + BODY + [f"{M}nextrec-->"]
    with open(os.path.join(folder, "page.htms"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def one_script(cli, folder):
    subprocess.run([cli, "all.htms", "out/index.html"], cwd=folder, check=True)


def one_per_page(cli, folder, pages):
    for c in range(pages):
        subprocess.run([cli, "-D", f"id={c}", "page.htms", f"out/each/{c}.html"], cwd=folder, check=True)


def timed(work):
    began = time.perf_counter()
    work()
    return time.perf_counter() - began


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pages", type=int, default=1000)
    options, _ = parser.parse_known_args()  # run.sh hands every script the same extra arguments
    cli = os.path.abspath(os.path.join(options.build, "src/cli/korvane-cli"))
    with tempfile.TemporaryDirectory() as folder:
        make_data(folder, options.pages)
        write_scripts(folder)
        for sub in ("out/one", "out/each"):
            os.makedirs(os.path.join(folder, sub))
        one_script(cli, folder)
        one_per_page(cli, folder, options.pages)
        for c in range(options.pages):
            with open(os.path.join(folder, f"out/one/{c}.html"), "rb") as a, \
                 open(os.path.join(folder, f"out/each/{c}.html"), "rb") as b:
                if a.read() != b.read():
                    raise SystemExit(f"page {c} differs between the two ways")
        single, each = [], []
        for _ in range(options.runs):
            single.append(timed(lambda: one_script(cli, folder)))
            each.append(timed(lambda: one_per_page(cli, folder, options.pages)))
        a = options.pages / statistics.median(single)
        b = options.pages / statistics.median(each)
        print(f"{'pages':>6} {'one script p/s':>15} {'a run a page p/s':>17} {'ratio':>7}")
        print(f"{options.pages:>6} {a:>15.0f} {b:>17.0f} {a / b:>7.1f}")


if __name__ == "__main__":
    main()
