// Inside the platform: the signals that ask a process to end and the installing of a
// handler for them (the end through the program's loop, and the removal of temporary
// files before the end).
#pragma once
#include <signal.h>

namespace kxp {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs handler, with the sigaction flags given, for each termination signal that the
// process does not ignore: a signal it was started to ignore (nohup) stays ignored. With
// blockAll the three signals are blocked while the handler runs.
void handle_termination_signals(void (*handler)(int), int flags, bool blockAll);

}  // namespace kxp
