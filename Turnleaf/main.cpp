// Turnleaf: writes every page's effective rotation into the page as an explicit
// /Rotate and saves the whole document.
//   Turnleaf -inpdf IN -outpdf OUT [-log N]
//   Turnleaf -ver | -h
#include <cstdio>

#include "TurnleafMain.h"
#include "kx_atomic_file.h"
#include "kx_process.h"

// A release build leaves the document to the process's exit; debug and sanitizer builds
// close and free everything, so leak checks see every allocation.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TURNLEAF_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TURNLEAF_SANITIZED 1
#endif
#if defined(NDEBUG) && !defined(TURNLEAF_SANITIZED)
constexpr TurnleafTeardown kTeardown = TurnleafTeardown::LeaveToExit;
#else
constexpr TurnleafTeardown kTeardown = TurnleafTeardown::Close;
#endif

int main(int argc, char **argv) {
  // Ended by a signal, the run leaves no temporary output behind.
  kxp::RemoveTemporaryFilesOnSignals();
  TurnleafOutcome outcome = TurnleafRun(argc - 1, argv + 1, kxp::program_dir(), kTeardown);
  // The reason of a failure, then the result line.
  if (!outcome.message.empty()) {
    fputs(outcome.message.c_str(), stderr);
    fputs("\n", stderr);
    fflush(stderr);
  }
  fputs(outcome.output.c_str(), stdout);
  fflush(stdout);
  return kxp::exit_status_of(outcome.code);
}
