// Process facilities of the platform: the program's own folder and exit statuses, child
// programs, the per-user private folder, random bytes, the single-instance lock and the
// local address.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kxp {

// The folder of the running program (from /proc/self/exe), without a trailing "/".
std::string program_dir();

// A POSIX exit status keeps 8 bits: the low byte of a result code, or 1 where that
// byte would be 0 for a non-zero code.
int exit_status_of(int code);

// The path of the running program (from /proc/self/exe).
std::string program_path();

// Milliseconds on the monotonic clock, from a fixed but unspecified start: the one clock
// the reader and the platform measure elapsed time with.
long monotonic_ms();

// A named per-user lock held for the life of the process (the single-instance guard):
// takes the lock, waiting at most timeoutMs for another holder. Returns the lock's file
// descriptor (>= 0) whether or not it was taken within the time; -1 when no lock file
// could be made. *taken tells whether the lock is held.
int named_lock_acquire(const std::string &name, int timeoutMs, bool *taken);
void named_lock_release(int fd);

// ---- Owner locks: a file that tells whether the process that made it still runs ----------

// Makes the lock file at path (which must not exist yet) and holds it: an exclusive flock
// that lasts while the returned descriptor stays open and ends with the process however
// it ends. -1 when it cannot be made, or when a sweep (take_abandoned_lock) took it away
// before it was held: the caller then tries another name.
int hold_owner_lock(const std::string &path);

// Gives up a held or taken lock: the file goes first, then the descriptor is closed.
void release_owner_lock(int fd, const std::string &path);

enum class OwnerLockState {
  Held,      // a running process holds it (or the file changed while it was looked at)
  Taken,     // nobody held it: it is the caller's now (*fd), the file still in place
  Missing,   // there is no such lock file
};

// For a sweep after processes that are gone: takes the lock at path unless a running
// process holds it. With Taken, the caller removes what the lock guarded, then calls
// release_owner_lock.
OwnerLockState take_abandoned_lock(const std::string &path, int *fd);

// ---- Ending on a signal -----------------------------------------------------------------

// From now on SIGINT, SIGTERM and SIGHUP (each unless the process ignores it) do not end
// the process at once: the handler only notes the signal and makes a pipe readable, and
// the program's own loop ends it in its own time. Returns the pipe's read end
// (non-blocking; the same one on every call), -1 when no pipe can be made (the signals
// are then left as they were).
int catch_termination_signals();

// The signal that asked the process to end, 0 while none has.
int termination_signal();

// Reads what the signals wrote into the pipe, so that it waits for the next one.
void drain_termination_pipe();

// The first non-loopback IPv4 address of the machine's interfaces as dotted text, or "".
std::string local_ipv4();

// ---- Child programs ----------------------------------------------------------------------

// Where a started program's output goes and what it finds in its environment.
struct SpawnOptions {
  // Standard output: this descriptor of the caller (a pipe's end) when >= 0, else the file
  // outFile (created or emptied, mode 0600) when not empty, else /dev/null.
  int outFd = -1;
  std::string outFile;
  // Standard error: the file errFile when not empty, else /dev/null.
  std::string errFile;
  // A program name without "/" is looked up on PATH; otherwise argv[0] is a path.
  bool searchPath = false;
  // "NAME=value" entries added to the caller's environment, replacing equal names.
  std::vector<std::string> env;
};

// Starts argv[0] with argv as its argument vector: no shell and no command line are
// involved. Standard input is /dev/null; no descriptor of the caller other than the ones
// named in options reaches the program; signals start at their defaults, none blocked.
// Returns the program's process id, or -1 when it cannot be started (*error, when
// given, gets the reason as an errno value).
int start_process(const std::vector<std::string> &argv, const SpawnOptions &options, int *error = nullptr);

// wait_process: the program still runs when the time is up (or the wait was given up).
constexpr int kProcessRunning = -2;

// Waits at most timeoutMs milliseconds (negative: without limit) for a started program
// to end. Returns its exit status (0 to 255), -1 when a signal ended it or it cannot be
// waited for, kProcessRunning when it still runs. With untilTermination the wait is also
// given up (kProcessRunning) within 10 ms of a signal that asks this process to end
// (termination_signal); a program that has ended by then still gives its status.
int wait_process(int pid, int timeoutMs, bool untilTermination = false);

// Ends a started program: SIGTERM, then SIGKILL when it has not ended after graceMs, and
// waits for it. Returns what it ended with, as wait_process tells it.
int stop_process(int pid, int graceMs);

// ---- Private folder and random bytes -----------------------------------------------------

// The user's private folder called name: "$XDG_RUNTIME_DIR/<name>" when that runtime
// folder is usable (an absolute path to a folder of this user that nobody else can
// write into), else "<$TMPDIR or /tmp>/<name>-<uid>". A missing folder is made with mode
// 0700. An existing one is used only when it is a real folder (not a symbolic link) that
// the user owns and that gives the group and others no access; otherwise "" comes back.
std::string private_folder(const std::string &name);

// Fills buffer with size bytes from the system's random source; false when it gives none.
bool random_bytes(void *buffer, size_t size);

// 2 x size hexadecimal digits (upper- or lower-case) of size random bytes; "" when the
// system gives no random bytes.
std::string random_hex(size_t size, bool upperCase);

}  // namespace kxp
