/* The shared pieces of the floor programs. */
#define _GNU_SOURCE /* sync_file_range */
#include "floor.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

/* Provides the database access and the page output that the floor programs build on. Queries go
   through a connection opened read-only and restricted before it is handed out; output gathers in
   one buffer in floor_out and reaches the file through floor_write. Unless plain mode is chosen,
   the bytes land in a temporary file that takes the target's name only once floor_out_close has
   synced it. Errors that are checked end the process with a message, so callers get no error codes
   to handle. */
enum { OutputBuffer = 1 << 20, WritebackStep = 1 << 20 };

static void fail(sqlite3* db, const char* what)
{
    /* SQLite leaves the handle NULL when it cannot allocate a connection, so there is no message
       to ask it for. */
    fprintf(stderr, "floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : "out of memory");
    exit(1);
}

static void execute(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, NULL, NULL, NULL) != SQLITE_OK)
        fail(db, sql);
}

/* korvane-cli's authorizer refuses ATTACH and setting pragmas; the queries here need neither,
 * but the callback runs at every compile, so it is set as well. */
static int authorize(
    void* self, int action, const char* a, const char* b, const char* c, const char* d)
{
    (void)self, (void)a, (void)b, (void)c, (void)d;
    /* A denied action makes the compile of that statement fail; all other actions pass. */
    return (action == SQLITE_ATTACH || action == SQLITE_DETACH) ? SQLITE_DENY : SQLITE_OK;
}

sqlite3* floor_open(const char* path)
{
    sqlite3* db = NULL;
    if (sqlite3_open_v2(
            path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, NULL)
        != SQLITE_OK)
        fail(db, path);
    sqlite3_extended_result_codes(db, 1);
    /* Set before the first read, so that a lock held by another process is waited for, up to 2
       seconds, instead of failing at once. */
    sqlite3_busy_timeout(db, 2000);
    /* SQLite reads the file lazily: this query makes it read the header and schema now, so a file
       that is no database fails here and not in the first workload query. */
    execute(db, "SELECT count(*) FROM sqlite_schema");
    execute(db, "PRAGMA query_only = ON");
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, NULL);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, NULL);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, NULL);
    sqlite3_set_authorizer(db, authorize, NULL);
    return db;
}

sqlite3_stmt* floor_prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = NULL;
    /* The persistent flag tells SQLite that the statement will be kept and reused; -1 makes it
       read sql up to its NUL. */
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, NULL) != SQLITE_OK)
        fail(db, sql);
    return statement;
}

int floor_checked_step(sqlite3* db, sqlite3_stmt* statement)
{
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(db, sqlite3_sql(statement));
    return rc;
}

/* The folder part of path, "." for a bare name; a new string. */
static char* folder_of(const char* path)
{
    const char* slash = strrchr(path, '/');
    if (!slash)
        return strdup(".");
    if (slash == path)
        return strdup("/");
    /* For "out/page.html" the slash is at offset 3, so the result is "out". The caller frees it. */
    return strndup(path, (size_t)(slash - path));
}

void floor_out_open(floor_out* out, const char* path)
{
    const char* plain = getenv("KORVANE_FLOOR_PLAIN");
    /* Only the exact value "1" selects plain mode; unset, empty or "0" stays durable. */
    out->durable = !(plain && strcmp(plain, "1") == 0);
    out->data = malloc(OutputBuffer);
    out->used = 0;
    out->capacity = OutputBuffer;
    out->written = out->handedOver = 0;
    out->path = strdup(path);
    out->temporary = NULL;
    if (out->durable) {
        char* folder = folder_of(path);
        /* sizeof counts the closing NUL, so n has room for the folder, the template and the
           terminator. The file goes in the target's own folder because rename cannot cross file
           systems. */
        const size_t n = strlen(folder) + sizeof "/.floor-XXXXXX";
        out->temporary = malloc(n);
        snprintf(out->temporary, n, "%s/.floor-XXXXXX", folder);
        free(folder);
        out->fd = mkostemp(out->temporary, O_CLOEXEC);
        /* mkostemp creates the file with mode 0600; this gives it the permissions plain mode asks
           for. */
        if (out->fd >= 0)
            fchmod(out->fd, 0644);
    } else {
        out->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (out->fd < 0 || !out->data) {
        perror(path);
        exit(1);
    }
}

/* Bypasses out->data, so bytes still buffered must be flushed first or they would land after
   these; floor_put does so. A short write continues from where it stopped. */
void floor_write(floor_out* out, const void* bytes, size_t n)
{
    const char* p = bytes;
    while (n > 0) {
        const ssize_t written = write(out->fd, p, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            perror("floor: write");
            exit(1);
        }
        p += written;
        n -= (size_t)written;
        out->written += written;
    }
    if (out->durable && out->written - out->handedOver >= WritebackStep) {
        /* Starts writeback of the range not yet handed over, without waiting for it to finish,
           which leaves less for the final fsync. The step is a minimum: a flush of 1,048,570 bytes
           starts nothing, and the next one hands over both. */
        sync_file_range(
            out->fd, out->handedOver, out->written - out->handedOver, SYNC_FILE_RANGE_WRITE);
        out->handedOver = out->written;
    }
}

void floor_out_flush(floor_out* out)
{
    floor_write(out, out->data, out->used);
    out->used = 0;
}

/* The order matters: contents are synced before the rename, so the target name never points to
   data not yet on disk, and syncing the folder afterwards makes the rename itself last. Frees what
   floor_out_open allocated, so out must be opened again before reuse. */
void floor_out_close(floor_out* out)
{
    floor_out_flush(out);
    if (out->durable && fsync(out->fd) != 0) {
        perror("floor: fsync");
        exit(1);
    }
    if (close(out->fd) != 0) {
        perror("floor: close");
        exit(1);
    }
    if (out->durable) {
        if (rename(out->temporary, out->path) != 0) {
            perror("floor: rename");
            exit(1);
        }
        char* name = folder_of(out->path);
        const int folder = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
        free(name);
    }
    free(out->temporary);
    free(out->path);
    free(out->data);
}

void floor_put_int(floor_out* out, int64_t v)
{
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    /* Negating as unsigned avoids signed overflow: -42 gives 42, and INT64_MIN gives
       9223372036854775808. With its sign that is 20 characters, within the 24 of digits. */
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    /* Fills from the back, last digit first; the body runs once even for 0, which gives "0". */
    do {
        *--p = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--p = '-';
    floor_put(out, p, (size_t)(end - p));
}
