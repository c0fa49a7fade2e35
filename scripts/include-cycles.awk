# Finds include cycles between the units of src/: a unit is a header with its source file (a
# layer's public header in include/<layer>/ belongs to the unit of its folder), and unit A
# depends on unit B when A's header or source includes B's header. Input: first the source
# files' paths, one a line (ending with an empty line), then "path:line" of each quoted include
# (as grep -n prints it). Prints each cycle found, once per unit pair that closes it; exit 1 on
# any cycle.
function unit(path) {
    sub(/\.(h|cpp|c)$/, "", path)
    sub(/\/include\/[^\/]+\//, "/", path)
    return path
}
function target(file, name,   dir, layer, public) {
    dir = file
    sub(/\/[^\/]*$/, "", dir)
    if (name ~ /\//) {
        layer = name
        sub(/\/.*/, "", layer)
        public = "src/" layer "/include/" name
        if (public in present) return unit(public)
    }
    if ((dir "/" name) in present) return unit(dir "/" name)
    return ""
}
# A path of units from a to b by the dependencies, "" when there is none.
function route(a, b,   queue, head, tail, seen, from, n, i, u, v, path) {
    delete seen
    delete from
    head = tail = 0
    queue[tail++] = a
    seen[a] = 1
    while (head < tail) {
        u = queue[head++]
        if (u == b) break
        for (i = 1; i <= outs[u]; i++) {
            v = out[u, i]
            if (!(v in seen)) { seen[v] = 1; from[v] = u; queue[tail++] = v }
        }
    }
    if (!(b in seen)) return ""
    path = b
    for (v = b; v != a; v = from[v]) path = from[v] " -> " path
    return path
}
listing && $0 == "" { listing = 0; next }
listing { present[$0] = 1; next }
{
    file = $0
    sub(/:.*/, "", file)
    name = $0
    if (!match(name, /#[[:space:]]*include[[:space:]]*"[^"]+"/)) next
    name = substr(name, RSTART, RLENGTH)
    sub(/^[^"]*"/, "", name)
    sub(/"$/, "", name)
    a = unit(file)
    b = target(file, name)
    if (b == "" || a == b || ((a, b) in edge)) next
    edge[a, b] = 1
    out[a, ++outs[a]] = b
}
BEGIN { listing = 1 }
END {
    for (key in edge) {
        split(key, ab, SUBSEP)
        if (ab[1] > ab[2] && ((ab[2], ab[1]) in edge)) continue # the pair is shown once
        back = route(ab[2], ab[1])
        if (back != "") { print ab[1] " -> " back; found = 1 }
    }
    exit found
}
