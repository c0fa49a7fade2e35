#!/usr/bin/python3
"""W1 against PostgreSQL: the flat workload's 1,000,000 customers in a database of a server of
the benchmark's own (initdb and pg_ctl in a temporary folder, a Unix socket only, run as the
postgres user when started as root), read by korvane-cli through a connection URI and by
`psql -At` on the same query (also with FETCH_COUNT, psql's batched reading); the same lines
checked, then median wall times, KORVANE/psql and peak memory as in bench.py.
Usage: pg.py --build DIR --data DIR [--runs N]"""

import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench import Tool, arguments, measure, print_against  # noqa: E402
from generate import FOOT, HEAD, SQL_FLAT, customer, write  # noqa: E402

ROWS = 1_000_000


class Server:
    """A PostgreSQL server in a temporary folder, stopped and removed on leaving."""

    def __init__(self):
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), key=lambda p: int(p.split("/")[4]))
        if not found:
            sys.exit("pg.py: no PostgreSQL server binaries (Debian package postgresql)")
        self.bin = os.path.dirname(found[-1])
        self.dir = tempfile.mkdtemp(prefix="korvane-bench-pg-")
        self.data = os.path.join(self.dir, "data")
        self.user = None
        if os.geteuid() == 0:
            # The server refuses to run as root.
            name = "postgres" if self._exists("postgres") else "nobody"
            entry = pwd.getpwnam(name)
            os.chown(self.dir, entry.pw_uid, entry.pw_gid)
            self.user = name

    @staticmethod
    def _exists(name):
        try:
            pwd.getpwnam(name)
            return True
        except KeyError:
            return False

    def _tool(self, *argv):
        command = [os.path.join(self.bin, argv[0]), *argv[1:]]
        if self.user:
            command = ["runuser", "-u", self.user, "--"] + command
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, cwd=self.dir)

    def __enter__(self):
        self._tool("initdb", "-D", self.data, "-U", "bench", "--auth=trust", "-E", "UTF8", "--locale=C",
                   "--no-sync")
        self._tool("pg_ctl", "-D", self.data, "-w", "-l", os.path.join(self.dir, "server.log"), "-o",
                   f"-k {self.dir} -c listen_addresses= -c fsync=off -c full_page_writes=off", "start")
        return self

    def __exit__(self, *exc):
        self._tool("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")
        shutil.rmtree(self.dir, ignore_errors=True)

    def psql(self, *args):
        return [os.path.join(self.bin, "psql"), "-X", "-q", "-h", self.dir, "-U", "bench", "-d", "bench", *args]

    def load(self):
        subprocess.run([os.path.join(self.bin, "createdb"), "-h", self.dir, "-U", "bench", "bench"], check=True)
        rows = "".join(f"{i}\t{name}\t{city}\n" for i in range(1, ROWS + 1) for name, city in [customer(i)])
        sql = ("CREATE TABLE Customers (Id integer PRIMARY KEY, Name text, City text);\n"
               "COPY Customers FROM STDIN;\n" + rows + "\\.\nVACUUM ANALYZE Customers;\n")
        subprocess.run(self.psql("-v", "ON_ERROR_STOP=1"), input=sql.encode(), check=True)


def main():
    args, cli = arguments()
    out = os.path.join(os.path.abspath(args.data), "out")
    os.makedirs(out, exist_ok=True)

    with Server() as server:
        print(f"W1 PostgreSQL: loading {ROWS:,} customers", flush=True)
        server.load()
        uri = f"postgresql:///bench?host={server.dir}&user=bench"
        write(f"{out}/w1-pg.htms",
              f"<!--§opendb {uri} as db-->\r\n"
              f"{HEAD}\r\n"
              f"<!--§foreachrec {SQL_FLAT} in db as c-->\r\n"
              "<li id=\"c$db:c:Id$\">$db:c:Name$, $db:c:City$</li>\r\n"
              "<!--§nextrec-->\r\n"
              f"{FOOT}\r\n")
        write(f"{out}/w1-pg.sql",
              f"SELECT '{HEAD}';\n"
              "SELECT '<li id=\"c' || Id || '\">' || Name || ', ' || City || '</li>' "
              f"FROM Customers ORDER BY Id;\n"
              f"SELECT '{FOOT}';\n")
        k = Tool("korvane-cli", [cli, f"{out}/w1-pg.htms", f"{out}/w1-pg-korvane.html"], f"{out}/w1-pg-korvane.html")
        tools = [k,
                 Tool("psql -At", server.psql("-At", "-f", f"{out}/w1-pg.sql"), f"{out}/w1-pg-psql.html",
                      to_stdout=True),
                 Tool("psql -At FETCH_COUNT", server.psql("-At", "-v", "FETCH_COUNT=1000", "-f", f"{out}/w1-pg.sql"),
                      f"{out}/w1-pg-psql-fetch.html", to_stdout=True)]
        measure(f"W1 flat on PostgreSQL, {ROWS:,} customers", tools, args.runs)

    print_against("W1 PostgreSQL", tools)
    return 0


if __name__ == "__main__":
    sys.exit(main())
