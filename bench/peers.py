#!/usr/bin/python3
"""The Python peers of the benchmark, written as someone making these pages by hand would:
f-strings over a cursor, or a Jinja2 template streamed with generate() (autoescape off).
Usage: peers.py {flat-fstring|flat-jinja|nested-fstring|nested-jinja} DB OUTPUT [TEMPLATE]"""

import sqlite3
import sys

HEAD = "<html><head><meta charset=\"utf-8\"><title>Customers</title></head><body><ul>"
FOOT = "</ul></body></html>"
SQL_FLAT = "SELECT Id, Name, City FROM Customers ORDER BY Id"
HEAD2 = "<html><head><meta charset=\"utf-8\"><title>Orders</title></head><body>"
SQL_OUTER = "SELECT Id, Name, City FROM Customers ORDER BY Id"
SQL_INNER = "SELECT Item, Qty FROM Orders WHERE CustomerId = ? ORDER BY Id"


def flat_fstring(db, out):
    w = out.write
    w(HEAD + "\n")
    for id_, name, city in db.execute(SQL_FLAT):
        w(f"<li id=\"c{id_}\">{name}, {city}</li>\n")
    w(FOOT + "\n")


def nested_fstring(db, out):
    w = out.write
    w(HEAD2 + "\n")
    for id_, name, city in db.execute(SQL_OUTER):
        w(f"<h2>{name} ({city})</h2>\n<ul>\n")
        for item, qty in db.execute(SQL_INNER, (id_,)):
            w(f"<li>{item} x {qty}</li>\n")
        w("</ul>\n")
    w("</body></html>\n")


def jinja(template_path, **context):
    import jinja2
    with open(template_path, encoding="utf-8") as f:
        source = f.read()
    env = jinja2.Environment(autoescape=False, keep_trailing_newline=True)
    return env.from_string(source).generate(**context)


def main():
    kind, db_path, out_path = sys.argv[1:4]
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    with open(out_path, "w", encoding="utf-8") as out:
        if kind == "flat-fstring":
            flat_fstring(db, out)
        elif kind == "nested-fstring":
            nested_fstring(db, out)
        elif kind == "flat-jinja":
            out.writelines(jinja(sys.argv[4], rows=db.execute(SQL_FLAT)))
        elif kind == "nested-jinja":
            orders = lambda id_: db.cursor().execute(SQL_INNER, (id_,))
            out.writelines(jinja(sys.argv[4], customers=db.execute(SQL_OUTER), orders=orders))
        else:
            sys.exit(f"unknown peer {kind}")


if __name__ == "__main__":
    main()
