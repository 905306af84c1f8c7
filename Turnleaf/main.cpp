// Turnleaf: writes every page's effective rotation into the page as an explicit
// /Rotate and saves the whole document.
//   Turnleaf -inpdf IN -outpdf OUT [-log N]
//   Turnleaf -ver | -h
#include <cstdio>

#include "TurnleafMain.h"
#include "kx_atomic_file.h"
#include "kx_process.h"

int main(int argc, char **argv) {
  // Ended by a signal, the run leaves no temporary output behind.
  kxp::RemoveTemporaryFilesOnSignals();
  TurnleafOutcome outcome = TurnleafRun(argc - 1, argv + 1, kxp::program_dir());
  fputs(outcome.output.c_str(), stdout);
  fflush(stdout);
  return kxp::exit_status_of(outcome.code);
}
