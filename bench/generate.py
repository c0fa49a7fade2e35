#!/usr/bin/python3
"""Makes the benchmark's data, the same bytes on every run: the customer databases of the flat
workload, the shop database of the nested one, and the scripts and templates that every tool
runs. Usage: generate.py OUTDIR. Files already made by this version are kept."""

import os
import sqlite3
import sys

VERSION = "4"  # bump when the data or the scripts change

FIRST = ["Zoë", "Łukasz", "José", "Søren", "Ærin", "Øyvind", "Ängla", "Noémie", "Jürgen", "Ana",
         "Miloš", "Ines", "Björk", "Çağla", "Dóra", "Eamon", "François", "Grzegorz", "Håkon", "Iñaki"]
LAST = ["Müller", "Dvořák", "Nuñez", "Šimek", "Øster", "Kowalczyk", "Ó Briain", "Lindqvist",
        "Pérez", "Ivanović", "Schäfer", "Yılmaz", "Żak", "Moreau", "Hämäläinen", "Costa",
        "Nakamura", "Fernández", "Weiß", "Ångström"]
CITIES = ["Zürich", "Kraków", "São Paulo", "Malmö", "Reykjavík", "Łódź", "Besançon", "Genève",
          "Tromsø", "Köln", "Sevilla", "Brno", "İzmir", "Göteborg", "Oulu", "Porto", "Århus",
          "Ljubljana", "Cluj", "Dún Laoghaire"]
ITEMS = ["Crème brûlée", "Smørbrød", "Café crème", "Jalapeño", "Pâté", "Bratwürst", "Piña",
         "Äpfel", "Pierogi ruskie", "Gâteau"]


def customer(i):
    """The name and city of customer i (from 1)."""
    n = i * 7919
    return (f"{FIRST[n % 20]} {LAST[(n // 20) % 20]} {i}", CITIES[(i * 31) % 20])


def fresh_database(path):
    """A new empty database beside path, written without a journal; renamed to path when done."""
    tmp = path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute("PRAGMA journal_mode=OFF")
    return tmp, db


def make_customers(path, count):
    tmp, db = fresh_database(path)
    db.execute("CREATE TABLE Customers (Id INTEGER PRIMARY KEY, Name TEXT, City TEXT)")
    db.executemany("INSERT INTO Customers VALUES (?, ?, ?)",
                   ((i, *customer(i)) for i in range(1, count + 1)))
    db.commit()
    db.close()
    os.replace(tmp, path)


def make_shop(path, customers, orders_each):
    tmp, db = fresh_database(path)
    db.execute("CREATE TABLE Customers (Id INTEGER PRIMARY KEY, Name TEXT, City TEXT)")
    db.execute("CREATE TABLE Orders (Id INTEGER PRIMARY KEY, CustomerId INTEGER, Item TEXT, Qty INTEGER)")
    db.executemany("INSERT INTO Customers VALUES (?, ?, ?)",
                   ((i, *customer(i)) for i in range(1, customers + 1)))
    # The orders arrive interleaved, as a shop takes them, so a customer's orders are spread out.
    rows = []
    n = 0
    for k in range(orders_each):
        for c in range(1, customers + 1):
            n += 1
            rows.append((n, c, ITEMS[(c + k) % 10], 1 + (c * 13 + k) % 9))
    db.executemany("INSERT INTO Orders VALUES (?, ?, ?, ?)", rows)
    db.execute("CREATE INDEX OrdersByCustomer ON Orders (CustomerId)")
    db.commit()
    db.close()
    os.replace(tmp, path)


def make_deep(path, customers, orders_each, lines_each):
    """The shop with three lines to each order, for the three-level workload."""
    tmp, db = fresh_database(path)
    db.execute("CREATE TABLE Customers (Id INTEGER PRIMARY KEY, Name TEXT, City TEXT)")
    db.execute("CREATE TABLE Orders (Id INTEGER PRIMARY KEY, CustomerId INTEGER, Item TEXT, Qty INTEGER)")
    db.execute("CREATE TABLE Lines (Id INTEGER PRIMARY KEY, OrderId INTEGER, Part TEXT, Price INTEGER)")
    db.executemany("INSERT INTO Customers VALUES (?, ?, ?)",
                   ((i, *customer(i)) for i in range(1, customers + 1)))
    orders, lines = [], []
    n = 0
    for k in range(orders_each):
        for c in range(1, customers + 1):
            n += 1
            orders.append((n, c, ITEMS[(c + k) % 10], 1 + (c * 13 + k) % 9))
    for j in range(lines_each):
        for o in range(1, n + 1):
            lines.append((len(lines) + 1, o, f"{ITEMS[(o + j) % 10]} part {j + 1}", (o * 7 + j) % 1000))
    db.executemany("INSERT INTO Orders VALUES (?, ?, ?, ?)", orders)
    db.executemany("INSERT INTO Lines VALUES (?, ?, ?, ?)", lines)
    db.execute("CREATE INDEX OrdersByCustomer ON Orders (CustomerId)")
    db.execute("CREATE INDEX LinesByOrder ON Lines (OrderId)")
    db.commit()
    db.close()
    os.replace(tmp, path)


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


HEAD = "<html><head><meta charset=\"utf-8\"><title>Customers</title></head><body><ul>"
FOOT = "</ul></body></html>"
SQL_FLAT = "SELECT Id, Name, City FROM Customers ORDER BY Id"


def make_flat_scripts(out):
    # One <li> line per customer: KORVANE script, the same line built in SQL for sqlite3, and
    # the Jinja2 template.
    write(f"{out}/w1.htms",
          "<!--§opendb customers.db as db-->\r\n"
          f"{HEAD}\r\n"
          f"<!--§foreachrec {SQL_FLAT} in db as c-->\r\n"
          "<li id=\"c$db:c:Id$\">$db:c:Name$, $db:c:City$</li>\r\n"
          "<!--§nextrec-->\r\n"
          f"{FOOT}\r\n")
    write(f"{out}/w1.sql",
          f"SELECT '{HEAD}';\n"
          "SELECT '<li id=\"c' || Id || '\">' || Name || ', ' || City || '</li>' "
          "FROM Customers ORDER BY Id;\n"
          f"SELECT '{FOOT}';\n")
    write(f"{out}/w1.j2",
          f"{HEAD}\n"
          "{% for id, name, city in rows %}<li id=\"c{{ id }}\">{{ name }}, {{ city }}</li>\n"
          "{% endfor %}"
          f"{FOOT}\n")


SQL_OUTER = "SELECT Id, Name, City FROM Customers ORDER BY Id"
SQL_INNER = "SELECT Item, Qty FROM Orders WHERE CustomerId = {} ORDER BY Id"


def make_nested_scripts(out):
    write(f"{out}/w2.htms",
          "<!--§opendb shop.db as s-->\r\n"
          "<html><head><meta charset=\"utf-8\"><title>Orders</title></head><body>\r\n"
          f"<!--§foreachrec {SQL_OUTER} in s as c-->\r\n"
          "<h2>$s:c:Name$ ($s:c:City$)</h2>\r\n"
          "<ul>\r\n"
          f"<!--§foreachrec {SQL_INNER.format('$s:c:Id$')} in s as o-->\r\n"
          "<li>$s:o:Item$ x $s:o:Qty$</li>\r\n"
          "<!--§nextrec-->\r\n"
          "</ul>\r\n"
          "<!--§nextrec-->\r\n"
          "</body></html>\r\n")
    # The inner query with the outer key at the end of its SQL (the clauses before it), and the
    # same query with the condition in brackets: the two must run alike.
    for name, condition in (("w2-end", "CustomerId = $s:c:Id$"), ("w2-bracketed", "(CustomerId = $s:c:Id$)")):
        write(f"{out}/{name}.htms",
              "<!--§opendb shop.db as s-->\r\n"
              "<html><head><meta charset=\"utf-8\"><title>Orders</title></head><body>\r\n"
              f"<!--§foreachrec {SQL_OUTER} in s as c-->\r\n"
              "<h2>$s:c:Name$ ($s:c:City$)</h2>\r\n"
              "<ul>\r\n"
              f"<!--§foreachrec SELECT Item, Qty FROM Orders in s as o WHERE {condition}-->\r\n"
              "<li>$s:o:Item$ x $s:o:Qty$</li>\r\n"
              "<!--§nextrec-->\r\n"
              "</ul>\r\n"
              "<!--§nextrec-->\r\n"
              "</body></html>\r\n")
    write(f"{out}/w2.j2",
          "<html><head><meta charset=\"utf-8\"><title>Orders</title></head><body>\n"
          "{% for id, name, city in customers %}<h2>{{ name }} ({{ city }})</h2>\n"
          "<ul>\n"
          "{% for item, qty in orders(id) %}<li>{{ item }} x {{ qty }}</li>\n"
          "{% endfor %}</ul>\n"
          "{% endfor %}</body></html>\n")


def make_deep_scripts(out):
    write(f"{out}/w4.htms",
          "<!--§opendb deep.db as s-->\r\n"
          "<html><head><meta charset=\"utf-8\"><title>Lines</title></head><body>\r\n"
          f"<!--§foreachrec {SQL_OUTER} in s as c-->\r\n"
          "<h2>$s:c:Name$ ($s:c:City$)</h2>\r\n"
          "<!--§foreachrec SELECT Id, Item, Qty FROM Orders WHERE CustomerId = $s:c:Id$ ORDER BY Id in s as o-->\r\n"
          "<h3>$s:o:Item$ x $s:o:Qty$</h3><ul>\r\n"
          "<!--§foreachrec SELECT Part, Price FROM Lines WHERE OrderId = $s:o:Id$ ORDER BY Id in s as l-->\r\n"
          "<li>$s:l:Part$: $s:l:Price$</li>\r\n"
          "<!--§nextrec-->\r\n"
          "</ul>\r\n"
          "<!--§nextrec-->\r\n"
          "<!--§nextrec-->\r\n"
          "</body></html>\r\n")


W3_VALUES = {"first": "Grüße", "second": "a longer value of some forty characters..", "third": "42"}


def make_text_scripts(out, lines):
    body_k = "".join(f"<p>$first$ line {i}: $second$ and $third$ end</p>\r\n" for i in range(1, lines + 1))
    defines = "".join(f"<!--§define ${k}$={v}-->\r\n" for k, v in W3_VALUES.items())
    write(f"{out}/w3.htms", defines + body_k)
    body_e = "".join(f"<p>${{first}} line {i}: ${{second}} and ${{third}} end</p>\n" for i in range(1, lines + 1))
    write(f"{out}/w3.txt", body_e)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # The three-level data, made once beside the rest (older data sets lack it).
    if not os.path.exists(f"{out}/deep.db"):
        make_deep(f"{out}/deep.db", 10_000, 10, 3)
    make_deep_scripts(out)
    stamp = f"{out}/.generated"
    if os.path.exists(stamp) and open(stamp).read() == VERSION:
        return
    for size, name in ((1_000_000, "1m"), (100_000, "100k")):
        os.makedirs(f"{out}/w1-{name}", exist_ok=True)
        make_customers(f"{out}/w1-{name}/customers.db", size)
        make_flat_scripts(f"{out}/w1-{name}")
    make_shop(f"{out}/shop.db", 10_000, 10)
    make_nested_scripts(out)
    make_text_scripts(out, 200_000)
    write(stamp, VERSION)


if __name__ == "__main__":
    main()
