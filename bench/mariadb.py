#!/usr/bin/python3
"""W1 against MariaDB: the flat workload's 1,000,000 customers in a database of a server of the
benchmark's own (mariadb-install-db and mariadbd in a temporary folder, a Unix socket only, run
as the mysql user when started as root), read by korvane-cli through a mysql:// URI and by the
`mariadb` client's `--batch --raw` output of the same query (also with `--quick`, which streams
the rows as korvane-cli does); the same lines checked, then median wall times, KORVANE/client
and peak memory as in bench.py.
Usage: mariadb.py --build DIR --data DIR [--runs N]"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench import Tool, arguments, measure, print_against  # noqa: E402
from generate import FOOT, HEAD, SQL_FLAT, customer, write  # noqa: E402

ROWS = 1_000_000


class Server:
    """A MariaDB server in a temporary folder, stopped and removed on leaving."""

    def __init__(self):
        if not os.path.exists("/usr/sbin/mariadbd"):
            sys.exit("mariadb.py: no MariaDB server (Debian packages mariadb-server, mariadb-client)")
        self.dir = tempfile.mkdtemp(prefix="korvane-bench-my-")
        self.socket = os.path.join(self.dir, "mysqld.sock")
        self.user = None
        if os.geteuid() == 0:
            name = "mysql"
            try:
                pwd.getpwnam(name)
            except KeyError:
                name = "nobody"
            entry = pwd.getpwnam(name)
            os.chown(self.dir, entry.pw_uid, entry.pw_gid)
            self.user = name
        self.process = None

    def _as_user(self, command):
        return ["runuser", "-u", self.user, "--"] + command if self.user else command

    def __enter__(self):
        data = os.path.join(self.dir, "data")
        subprocess.run(self._as_user(["mariadb-install-db", "--no-defaults", f"--datadir={data}",
                                      "--auth-root-authentication-method=normal", "--skip-test-db"]),
                       check=True, stdout=subprocess.DEVNULL, cwd=self.dir)
        self.process = subprocess.Popen(self._as_user(
            ["/usr/sbin/mariadbd", "--no-defaults", f"--datadir={data}", f"--socket={self.socket}",
             "--skip-networking", f"--log-error={self.dir}/server.log", "--innodb-buffer-pool-size=256M",
             "--innodb-flush-log-at-trx-commit=0"]), cwd=self.dir)
        for _ in range(600):
            if subprocess.run(self.client("-e", "SELECT 1"), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return self
            time.sleep(0.1)
        sys.exit("mariadb.py: the server did not start")

    def __exit__(self, *exc):
        subprocess.run(["mariadb-admin", "--no-defaults", "-S", self.socket, "-u", "root", "shutdown"])
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def client(self, *args, database=None):
        return ["mariadb", "--no-defaults", "-S", self.socket, "-u", "root", *args] + ([database] if database else [])

    def load(self):
        path = os.path.join(self.dir, "customers.tsv")
        with open(path, "w", encoding="utf-8") as f:
            for i in range(1, ROWS + 1):
                name, city = customer(i)
                f.write(f"{i}\t{name}\t{city}\n")
        os.chmod(self.dir, 0o755)
        os.chmod(path, 0o644)
        sql = ("CREATE DATABASE bench CHARACTER SET utf8mb4;\n"
               "CREATE TABLE bench.Customers (Id int PRIMARY KEY, Name varchar(100), City varchar(100));\n"
               f"LOAD DATA INFILE '{path}' INTO TABLE bench.Customers;\n"
               "CREATE USER reader@localhost IDENTIFIED BY 'pw';\n"
               "GRANT SELECT ON bench.* TO reader@localhost;\n")
        subprocess.run(self.client(), input=sql.encode(), check=True)


def main():
    args, cli = arguments()
    out = os.path.join(os.path.abspath(args.data), "out")
    os.makedirs(out, exist_ok=True)

    with Server() as server:
        print(f"W1 MariaDB: loading {ROWS:,} customers", flush=True)
        server.load()
        uri = f"mysql://reader:pw@localhost/bench?socket={server.socket}"
        write(f"{out}/w1-my.htms",
              f"<!--§opendb {uri} as db-->\r\n"
              f"{HEAD}\r\n"
              f"<!--§foreachrec {SQL_FLAT} in db as c-->\r\n"
              "<li id=\"c$db:c:Id$\">$db:c:Name$, $db:c:City$</li>\r\n"
              "<!--§nextrec-->\r\n"
              f"{FOOT}\r\n")
        write(f"{out}/w1-my.sql",
              f"SELECT '{HEAD}';\n"
              "SELECT CONCAT('<li id=\"c', Id, '\">', Name, ', ', City, '</li>') "
              "FROM Customers ORDER BY Id;\n"
              f"SELECT '{FOOT}';\n")
        client = ["mariadb", "--no-defaults", "-S", server.socket, "-u", "reader", "-ppw", "--batch", "--raw",
                  "--skip-column-names"]
        k = Tool("korvane-cli", [cli, f"{out}/w1-my.htms", f"{out}/w1-my-korvane.html"], f"{out}/w1-my-korvane.html")
        tools = [k,
                 Tool("mariadb --batch --raw", client + ["bench"], f"{out}/w1-my-client.html",
                      stdin=f"{out}/w1-my.sql", to_stdout=True),
                 Tool("mariadb ... --quick", client + ["--quick", "bench"], f"{out}/w1-my-client-quick.html",
                      stdin=f"{out}/w1-my.sql", to_stdout=True)]
        measure(f"W1 flat on MariaDB, {ROWS:,} customers", tools, args.runs)

    print_against("W1 MariaDB", tools)
    return 0


if __name__ == "__main__":
    sys.exit(main())
