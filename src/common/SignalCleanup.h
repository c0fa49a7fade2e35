// SIGINT, SIGTERM and SIGHUP during a run: the new page that has not yet taken the old one's
// place is removed, a message is printed, and the program ends with 128 plus the signal's
// number (130, 143, 129), so an interrupted run leaves the old page and nothing else.
#pragma once

namespace SignalCleanup {

// Installs the handlers; call once, before the run.
void Install();

} // namespace SignalCleanup
