/* The floor of the text workload: a minimal substituter over the same script, read as a stream.
 * A define line ("<!--§define $name$=value-->") sets a variable; every other line is written
 * with each $name$ of a defined variable (ASCII letters in either case) replaced by its value.
 * Lines end at CR or CR LF and are written with CR LF. Usage: korvane-floor-w3 SCRIPT OUTPUT */
#include "floor.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

/* Reads the script in chunks, cuts it into lines and sends each one either to the variable store
   or, with its variables replaced, to the output. Lines are slices of the input buffer, without a
   NUL, so the helpers take a start and an end pointer; only names and values are copied, into the
   store that main frees. Definitions act in reading order: a line sees the values set above it. An
   unfinished line is carried over to the next chunk. */
enum { InputBuffer = 1 << 20, MaxVariables = 64 };

typedef struct {
    char* name; /* with its dollar signs */
    size_t nameLength;
    char* value;
    size_t valueLength;
} variable;

typedef struct {
    variable items[MaxVariables];
    int count;
} store;

/* Split in two because a hex escape takes every hex digit after it: unsplit, the d, e and f of
   "define" would join \xA7. The marker is 12 bytes, the section sign being two in UTF-8. */
static const char DefineMarker[] = "<!--\xC2\xA7"
                                   "define";

static const char* trim_start(const char* p, const char* end)
{
    while (p < end && *p == ' ')
        ++p;
    return p;
}

static const char* trim_end(const char* p, const char* end)
{
    while (end > p && end[-1] == ' ')
        --end;
    return end;
}

static char* copy(const char* p, size_t n)
{
    char* c = malloc(n + 1);
    if (!c)
        exit(1);
    memcpy(c, p, n);
    c[n] = 0;
    return c;
}

/* Takes a line known to start with the marker. After "$a$=1-->" is trimmed and loses its "-->",
   the first '=' splits it into "$a$" and "1"; later '=' signs belong to the value, and spaces
   around the '=' are kept. A line without '=' defines nothing. */
static void define(store* s, const char* p, const char* end)
{
    p = trim_start(p + sizeof DefineMarker - 1, end);
    end = trim_end(p, end);
    if (end - p >= 3 && memcmp(end - 3, "-->", 3) == 0)
        end = trim_end(p, end - 3);
    const char* equals = memchr(p, '=', (size_t)(end - p));
    if (!equals)
        return;
    const size_t nameLength = (size_t)(equals - p);
    /* A known name, in whatever case, gets the new value in its old slot, so names stay unique and
       redefining works even when the store is full. */
    for (int i = 0; i < s->count; ++i) {
        variable* v = &s->items[i];
        if (v->nameLength == nameLength && strncasecmp(v->name, p, nameLength) == 0) {
            free(v->value);
            v->value = copy(equals + 1, (size_t)(end - equals - 1));
            v->valueLength = (size_t)(end - equals - 1);
            return;
        }
    }
    /* With 64 variables stored, a further new name is ignored. */
    if (s->count == MaxVariables)
        return;
    variable* v = &s->items[s->count++];
    v->name = copy(p, nameLength);
    v->nameLength = nameLength;
    v->value = copy(equals + 1, (size_t)(end - equals - 1));
    v->valueLength = (size_t)(end - equals - 1);
}

static const variable* find(const store* s, const char* name, size_t n)
{
    for (int i = 0; i < s->count; ++i) {
        const variable* v = &s->items[i];
        if (v->nameLength == n && strncasecmp(v->name, name, n) == 0)
            return v;
    }
    return NULL;
}

/* With $x$ set to 1, "a $x$ b" becomes "a 1 b". Inserted values are not searched again. */
static void substitute(const store* s, floor_out* out, const char* p, const char* end)
{
    for (;;) {
        const char* open = memchr(p, '$', (size_t)(end - p));
        if (!open)
            break;
        const char* close = memchr(open + 1, '$', (size_t)(end - open - 1));
        if (!close)
            break;
        floor_put(out, p, (size_t)(open - p));
        const variable* v = find(s, open, (size_t)(close + 1 - open));
        if (v)
            floor_put(out, v->value, v->valueLength);
        else
            floor_put(out, open, (size_t)(close + 1 - open));
        /* The closing dollar is used up even when the name is unknown, so it cannot open the next
           pair: "$5 $x$" looks up "$5 $" and then writes "x$" as it stands. */
        p = close + 1;
    }
    floor_put(out, p, (size_t)(end - p));
    FLOOR_PUT_LITERAL(out, "\r\n");
}

static void line(store* s, floor_out* out, const char* p, const char* end)
{
    if ((size_t)(end - p) >= sizeof DefineMarker - 1
        && memcmp(p, DefineMarker, sizeof DefineMarker - 1) == 0)
        define(s, p, end);
    else
        substitute(s, out, p, end);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s SCRIPT OUTPUT\n", argv[0]);
        return 2;
    }
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        perror(argv[1]);
        return 1;
    }
    size_t capacity = InputBuffer;
    char* buffer = malloc(capacity);
    if (!buffer)
        return 1;
    store s = { .count = 0 };
    floor_out out;
    floor_out_open(&out, argv[2]);
    size_t filled = 0;
    int atEnd = 0;
    int skipLf = 0; /* the last chunk ended on a CR whose LF may open this one */
    while (!atEnd) {
        /* Growing first also keeps the read size above zero, so that a read of 0 bytes can only
           mean the end of the file. */
        if (filled == capacity) { /* a line longer than the buffer */
            capacity *= 2;
            buffer = realloc(buffer, capacity);
            if (!buffer)
                return 1;
        }
        const ssize_t got = read(in, buffer + filled, capacity - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            perror(argv[1]);
            return 1;
        }
        atEnd = got == 0;
        filled += (size_t)got;
        const char* p = buffer;
        const char* end = buffer + filled;
        if (skipLf && p < end && *p == '\n')
            ++p;
        skipLf = 0;
        for (;;) {
            const char* cr = memchr(p, '\r', (size_t)(end - p));
            if (!cr)
                break;
            line(&s, &out, p, cr);
            p = cr + 1;
            /* The CR was the last byte read, so whether an LF follows is known only after the next
               read; the line itself is already complete. */
            if (p == end) {
                skipLf = 1;
                break;
            }
            if (*p == '\n')
                ++p;
        }
        if (atEnd && p < end)
            line(&s, &out, p, end); /* the last line, without a line end */
        /* Moves the unfinished line to the front, where the next read appends to it. The regions
           may overlap, hence memmove. */
        filled = (size_t)(end - p);
        memmove(buffer, p, filled);
    }
    floor_out_close(&out);
    close(in);
    free(buffer);
    for (int i = 0; i < s.count; ++i) {
        free(s.items[i].name);
        free(s.items[i].value);
    }
    return 0;
}
