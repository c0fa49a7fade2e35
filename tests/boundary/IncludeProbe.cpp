// Compiled with the include setup of one layer, to show which headers of another layer it
// reaches: KORVANE_PROBE_HEADER names the header.
#include KORVANE_PROBE_HEADER
