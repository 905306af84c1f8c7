// Process facilities of the platform: the program's own folder and exit statuses.
#pragma once
#include <string>

namespace kxp {

// The folder of the running program (from /proc/self/exe), without a trailing "/".
std::string program_dir();

// A POSIX exit status keeps 8 bits: the low byte of a result code, or 1 where that
// byte would be 0 for a non-zero code.
int exit_status_of(int code);

// The path of the running program (from /proc/self/exe).
std::string program_path();

// A named per-user lock held for the life of the process (the single-instance guard):
// takes the lock, waiting at most timeoutMs for another holder. Returns the lock's file
// descriptor (>= 0) whether or not it was taken within the time; -1 when no lock file
// could be made. *taken tells whether the lock is held.
int named_lock_acquire(const std::string &name, int timeoutMs, bool *taken);
void named_lock_release(int fd);

// The first non-loopback IPv4 address of the machine's interfaces as dotted text, or "".
std::string local_ipv4();

}  // namespace kxp
