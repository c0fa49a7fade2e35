#!/usr/bin/python3
"""W1 on a CSV file: the flat workload's 1,000,000 customers as customers.csv, read by
korvane-cli through opendb (a virtual table over the file, read as a stream) and by
`sqlite3 -csv`, which imports the same file into an in-memory table and selects the same lines;
the same lines checked, then median wall times, KORVANE/sqlite3 and peak memory as in bench.py.
Usage: csv.py --build DIR --data DIR [--runs N]"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench import Tool, arguments, measure, print_against  # noqa: E402
from generate import FOOT, HEAD, SQL_FLAT, customer, write  # noqa: E402

ROWS = 1_000_000


def main():
    args, cli = arguments()
    out = os.path.join(os.path.abspath(args.data), "csv")
    os.makedirs(out, exist_ok=True)
    data = f"{out}/customers.csv"
    if not os.path.exists(data):
        print(f"W1 CSV: writing {ROWS:,} customers", flush=True)
        with open(data + ".part", "w", encoding="utf-8", newline="") as f:
            f.write("Id,Name,City\r\n")
            for i in range(1, ROWS + 1):
                name, city = customer(i)
                f.write(f"{i},{name},{city}\r\n")
        os.rename(data + ".part", data)
    write(f"{out}/w1-csv.htms",
          "<!--§opendb customers.csv-->\r\n"
          f"{HEAD}\r\n"
          f"<!--§foreachrec {SQL_FLAT}-->\r\n"
          "<li id=\"c$Id$\">$Name$, $City$</li>\r\n"
          "<!--§nextrec-->\r\n"
          f"{FOOT}\r\n")
    # The table is made with the column types first: .import would make every column text.
    write(f"{out}/w1-csv.sql",
          "CREATE TABLE Customers (Id INTEGER, Name TEXT, City TEXT);\n"
          ".import --csv --skip 1 customers.csv Customers\n"
          ".mode list\n"
          f"SELECT '{HEAD}';\n"
          "SELECT '<li id=\"c' || Id || '\">' || Name || ', ' || City || '</li>' "
          "FROM Customers ORDER BY Id;\n"
          f"SELECT '{FOOT}';\n")
    k = Tool("korvane-cli", [cli, "w1-csv.htms", "w1-csv-korvane.html"], f"{out}/w1-csv-korvane.html",
             cwd=out)
    tools = [k, Tool("sqlite3 -csv import", ["sqlite3", "-csv", ":memory:"], f"{out}/w1-csv-sqlite3.html",
                     stdin=f"{out}/w1-csv.sql", to_stdout=True, cwd=out)]
    measure(f"W1 flat on CSV, {ROWS:,} customers", tools, args.runs)

    print_against("W1 CSV", tools)
    return 0


if __name__ == "__main__":
    sys.exit(main())
