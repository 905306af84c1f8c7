// The rotation tool's run: options, log, open, rotate, save, close.
#pragma once
#include <string>

struct TurnleafOutcome {
  int code = 0;              // the result code (printed and, by its low byte, the exit status)
  std::string output;        // what goes to standard output
  std::string message;       // one line for standard error: the reason of a failure, or
                             // what a run that succeeded could not keep
};

// What becomes of the opened document when the run ends.
enum class TurnleafTeardown {
  Close,         // closed and freed, as any caller of the document layer does
  LeaveToExit,   // left as it is: the process ends right after the run and takes it along;
                 // the engine works on the run's own heap (RunHeap.h)
};

// Runs the tool with the arguments after the program name. programDir is the folder
// that holds the "Log" folder.
TurnleafOutcome TurnleafRun(int argc, const char *const *argv, const std::string &programDir,
                            TurnleafTeardown teardown = TurnleafTeardown::Close);
