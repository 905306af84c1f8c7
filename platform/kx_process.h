// Process facilities of the platform: the program's own folder and exit statuses.
#pragma once
#include <string>

namespace kxp {

// The folder of the running program (from /proc/self/exe), without a trailing "/".
std::string program_dir();

// A POSIX exit status keeps 8 bits: the low byte of a result code, or 1 where that
// byte would be 0 for a non-zero code.
int exit_status_of(int code);

}  // namespace kxp
