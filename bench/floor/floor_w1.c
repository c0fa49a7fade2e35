/* The floor of the flat workload: the customers query stepped through libsqlite3, one <li> line
 * per record. Usage: korvane-floor-w1 DB OUTPUT */
#include "floor.h"

#include <stdio.h>

/* Streams the result of one query into an HTML list, a row at a time, so memory use does not grow
   with the table. Each row's values go into the shared output buffer, and closing the output
   writes the rest and puts the page in place. */
int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DB OUTPUT\n", argv[0]);
        return 2;
    }
    sqlite3* db = floor_open(argv[1]);
    sqlite3_stmt* rows = floor_prepare(db, "SELECT Id, Name, City FROM Customers ORDER BY Id");
    floor_out out;
    floor_out_open(&out, argv[2]);
    FLOOR_PUT_LITERAL(
        &out, "<html><head><meta charset=\"utf-8\"><title>Customers</title></head><body><ul>\r\n");
    /* Column pointers last only until the next step; floor_put copies or writes the bytes before
       it returns. */
    while (floor_checked_step(db, rows) == SQLITE_ROW) {
        FLOOR_PUT_LITERAL(&out, "<li id=\"c");
        floor_put_int(&out, sqlite3_column_int64(rows, 0));
        FLOOR_PUT_LITERAL(&out, "\">");
        floor_put(&out, sqlite3_column_text(rows, 1), (size_t)sqlite3_column_bytes(rows, 1));
        FLOOR_PUT_LITERAL(&out, ", ");
        floor_put(&out, sqlite3_column_text(rows, 2), (size_t)sqlite3_column_bytes(rows, 2));
        FLOOR_PUT_LITERAL(&out, "</li>\r\n");
    }
    FLOOR_PUT_LITERAL(&out, "</ul></body></html>\r\n");
    floor_out_close(&out);
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return 0;
}
