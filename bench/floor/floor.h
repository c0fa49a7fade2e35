/* The pieces every floor program shares: an SQLite database opened as korvane-cli opens one
 * (read-only, no URI, the same settings), and an output written through one large buffer. The
 * floor programs do their workload's job with nothing else, as the measure of what the machine
 * allows. */
#ifndef KORVANE_BENCH_FLOOR_H
#define KORVANE_BENCH_FLOOR_H

#include <sqlite3.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

/* Opens path for reading only and locks the connection down; exits with a message on failure. */
sqlite3* floor_open(const char* path);
/* Compiles sql; exits with a message on failure. */
sqlite3_stmt* floor_prepare(sqlite3* db, const char* sql);
/* Exits with the connection's message when rc is neither SQLITE_ROW nor SQLITE_DONE. */
int floor_checked_step(sqlite3* db, sqlite3_stmt* statement);

/* The output: one buffer, written out whenever it fills. The page is made as korvane-cli makes
 * a page: in a new file beside the old one, handed to the disk every MiB, synced and renamed
 * over the old one, the folder synced. With KORVANE_FLOOR_PLAIN=1 in the environment it is
 * written over the old page in place instead, with no sync: the floor of the bytes alone. */
typedef struct {
    int fd;
    char* data;
    size_t used;
    size_t capacity;
    int durable;
    off_t written;
    off_t handedOver;
    char* path;
    char* temporary;
} floor_out;

void floor_out_open(floor_out* out, const char* path);
void floor_out_flush(floor_out* out);
void floor_out_close(floor_out* out);

/* Writes n bytes straight out (for a piece larger than the buffer). */
void floor_write(floor_out* out, const void* bytes, size_t n);

static inline void floor_put(floor_out* out, const void* bytes, size_t n)
{
    if (out->used + n > out->capacity) {
        floor_out_flush(out);
        if (n > out->capacity) {
            floor_write(out, bytes, n);
            return;
        }
    }
    memcpy(out->data + out->used, bytes, n);
    out->used += n;
}

#define FLOOR_PUT_LITERAL(out, s) floor_put((out), (s), sizeof(s) - 1)

/* Appends v in decimal. */
void floor_put_int(floor_out* out, int64_t v);

#endif
