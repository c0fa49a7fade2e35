/* The floor of the three-level workload: customers, each customer's orders and each order's
 * lines, the two inner queries through one prepared statement each, reset and bound anew.
 * Usage: korvane-floor-w4 DB OUTPUT */
#include "floor.h"

#include <stdio.h>

/* Writes a page from three nested queries, where each row's Id is bound as the key of the query
   one level down. Text columns pass through put_column straight into the shared output buffer,
   integers through floor_put_int. The three statements are compiled once and stay open for the
   whole run, and each inner one must be reset after its loop before it can take the next key. */
static void put_column(floor_out* out, sqlite3_stmt* statement, int column)
{
    floor_put(out, sqlite3_column_text(statement, column),
        (size_t)sqlite3_column_bytes(statement, column));
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DB OUTPUT\n", argv[0]);
        return 2;
    }
    sqlite3* db = floor_open(argv[1]);
    sqlite3_stmt* customers = floor_prepare(db, "SELECT Id, Name, City FROM Customers ORDER BY Id");
    sqlite3_stmt* orders
        = floor_prepare(db, "SELECT Id, Item, Qty FROM Orders WHERE CustomerId = ?1 ORDER BY Id");
    sqlite3_stmt* lines
        = floor_prepare(db, "SELECT Part, Price FROM Lines WHERE OrderId = ?1 ORDER BY Id");
    floor_out out;
    floor_out_open(&out, argv[2]);
    FLOOR_PUT_LITERAL(
        &out, "<html><head><meta charset=\"utf-8\"><title>Lines</title></head><body>\r\n");
    while (floor_checked_step(db, customers) == SQLITE_ROW) {
        FLOOR_PUT_LITERAL(&out, "<h2>");
        put_column(&out, customers, 1);
        FLOOR_PUT_LITERAL(&out, " (");
        put_column(&out, customers, 2);
        FLOOR_PUT_LITERAL(&out, ")</h2>\r\n");
        /* Id is selected as the key for the inner query and for ordering; it is not printed. */
        sqlite3_bind_int64(orders, 1, sqlite3_column_int64(customers, 0));
        while (floor_checked_step(db, orders) == SQLITE_ROW) {
            FLOOR_PUT_LITERAL(&out, "<h3>");
            put_column(&out, orders, 1);
            FLOOR_PUT_LITERAL(&out, " x ");
            floor_put_int(&out, sqlite3_column_int64(orders, 2));
            FLOOR_PUT_LITERAL(&out, "</h3><ul>\r\n");
            /* Stepping lines leaves the current row of orders untouched, so the outer loop carries
               on where it was. */
            sqlite3_bind_int64(lines, 1, sqlite3_column_int64(orders, 0));
            while (floor_checked_step(db, lines) == SQLITE_ROW) {
                FLOOR_PUT_LITERAL(&out, "<li>");
                put_column(&out, lines, 0);
                FLOOR_PUT_LITERAL(&out, ": ");
                floor_put_int(&out, sqlite3_column_int64(lines, 1));
                FLOOR_PUT_LITERAL(&out, "</li>\r\n");
            }
            /* Reset once per order, inside the orders loop; the next order's bind would otherwise
               be refused. */
            sqlite3_reset(lines);
            FLOOR_PUT_LITERAL(&out, "</ul>\r\n");
        }
        sqlite3_reset(orders);
    }
    FLOOR_PUT_LITERAL(&out, "</body></html>\r\n");
    floor_out_close(&out);
    /* Statements go before the connection: sqlite3_close refuses to close while any is still
       unfinalized. */
    sqlite3_finalize(lines);
    sqlite3_finalize(orders);
    sqlite3_finalize(customers);
    sqlite3_close(db);
    return 0;
}
