// Ending on a signal: the handler only notes the signal and writes a byte into a pipe;
// the program's loop watches the pipe and ends the program in its own time.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "kx_process.h"
#include "termination_signals.h"

namespace kxp {
namespace {

// Read and written from the handler: lock-free atomics are safe there.
std::atomic<int> g_signal{0};
std::atomic<int> g_wakeWrite{-1};
int g_wakeRead = -1;
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

extern "C" void note_termination(int sig) {
  int saved = errno;
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
  int fd = g_wakeWrite.load();
  if (fd >= 0) {
    char byte = 1;
    ssize_t n = write(fd, &byte, 1);   // a full pipe already wakes the loop
    (void)n;
  }
  errno = saved;
}

}  // namespace

void handle_termination_signals(void (*handler)(int), int flags, bool blockAll) {
  for (int sig : kTerminationSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    if (blockAll)
      for (int other : kTerminationSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
  }
}

int catch_termination_signals() {
  if (g_wakeRead >= 0) return g_wakeRead;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_wakeRead = fds[0];
  g_wakeWrite.store(fds[1]);
  handle_termination_signals(note_termination, SA_RESTART, false);
  return g_wakeRead;
}

int termination_signal() { return g_signal.load(); }

void drain_termination_pipe() {
  if (g_wakeRead < 0) return;
  char buffer[64];
  while (read(g_wakeRead, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace kxp
