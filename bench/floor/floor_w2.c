/* The floor of the nested workload: the customers query, and for each customer the orders query
 * through one prepared statement, reset and bound anew. Usage: korvane-floor-w2 DB OUTPUT */
#include "floor.h"

#include <stdio.h>

/* Builds a page of customers with their orders by a nested loop: each row of the outer query
   supplies the key for the inner one. Both statements are compiled once before the loop, so a
   customer costs a bind, the steps and a reset, but no new compile. The output is closed before
   the statements and the connection are released. */
int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DB OUTPUT\n", argv[0]);
        return 2;
    }
    sqlite3* db = floor_open(argv[1]);
    sqlite3_stmt* customers = floor_prepare(db, "SELECT Id, Name, City FROM Customers ORDER BY Id");
    sqlite3_stmt* orders
        = floor_prepare(db, "SELECT Item, Qty FROM Orders WHERE CustomerId = ?1 ORDER BY Id");
    floor_out out;
    floor_out_open(&out, argv[2]);
    FLOOR_PUT_LITERAL(
        &out, "<html><head><meta charset=\"utf-8\"><title>Orders</title></head><body>\r\n");
    while (floor_checked_step(db, customers) == SQLITE_ROW) {
        FLOOR_PUT_LITERAL(&out, "<h2>");
        floor_put(
            &out, sqlite3_column_text(customers, 1), (size_t)sqlite3_column_bytes(customers, 1));
        FLOOR_PUT_LITERAL(&out, " (");
        floor_put(
            &out, sqlite3_column_text(customers, 2), (size_t)sqlite3_column_bytes(customers, 2));
        FLOOR_PUT_LITERAL(&out, ")</h2>\r\n<ul>\r\n");
        /* The outer row stays current while orders is stepped, as the two statements keep separate
           positions. A customer without orders gets an empty list. */
        sqlite3_bind_int64(orders, 1, sqlite3_column_int64(customers, 0));
        while (floor_checked_step(db, orders) == SQLITE_ROW) {
            FLOOR_PUT_LITERAL(&out, "<li>");
            floor_put(
                &out, sqlite3_column_text(orders, 0), (size_t)sqlite3_column_bytes(orders, 0));
            FLOOR_PUT_LITERAL(&out, " x ");
            floor_put_int(&out, sqlite3_column_int64(orders, 1));
            FLOOR_PUT_LITERAL(&out, "</li>\r\n");
        }
        /* SQLite refuses to bind a statement that has been stepped since its last reset, so
           without this the next customer's Id would not take effect. */
        sqlite3_reset(orders);
        FLOOR_PUT_LITERAL(&out, "</ul>\r\n");
    }
    FLOOR_PUT_LITERAL(&out, "</body></html>\r\n");
    floor_out_close(&out);
    sqlite3_finalize(orders);
    sqlite3_finalize(customers);
    sqlite3_close(db);
    return 0;
}
