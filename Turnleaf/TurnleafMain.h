// The rotation tool's run: options, log, open, rotate, save, close.
#pragma once
#include <string>

struct TurnleafOutcome {
  int code = 0;              // the result code (printed and, by its low byte, the exit status)
  std::string output;        // what goes to standard output
};

// Runs the tool with the arguments after the program name. programDir is the folder
// that holds the "Log" folder.
TurnleafOutcome TurnleafRun(int argc, const char *const *argv, const std::string &programDir);
