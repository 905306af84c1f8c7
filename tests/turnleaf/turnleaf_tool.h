// A private copy of the rotation tool for one test: its own folder, so its "Log" folder
// is the test's own.
#pragma once
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace kxt {

struct Tool {
  TempDir dir;
  std::string bin;

  explicit Tool(bool withLogFolder = true);
  RunResult run(const std::vector<std::string> &args) const;
  // Runs -inpdf in -outpdf out with the given extra arguments.
  RunResult rotate(const std::string &in, const std::string &out, const std::vector<std::string> &extra = {}) const;
  std::string logText() const;       // today's log file, empty when none
  std::string path(const std::string &name) const { return dir.file(name); }
};

// Rotation of each page as poppler's pdfinfo reports it.
std::vector<int> pdfinfoRotations(const std::string &pdf);
// True when qpdf --check finds no error.
bool qpdfCheck(const std::string &pdf, std::string *report = nullptr);
// Pages rendered at low resolution with annotations hidden, one image per page.
std::vector<std::string> renderPages(const std::string &pdf, const std::string &workDir);

// No sanitizer report in a run's standard error.
bool sanitizerQuiet(const RunResult &r);
// Runs the tool twice (its output as the second input) with "-log 0": the first output's
// path. Both runs must succeed quietly, the second output must equal the first byte for
// byte, and qpdf must find the first output sound (checked with EXPECT).
std::string rotateTwice(const Tool &t, const std::string &in, const std::string &name);
// A fresh folder "judge-<name>" in the tool's folder, for a judge's files.
std::string workDir(const Tool &t, const std::string &name);

// The independent judges of tests/turnleaf (Python scripts over pikepdf, poppler and qpdf).
bool haveJudges();
// Runs a judge script's command on a file; its findings, one a line, end with
// "checked N <things>" ("judge failed: ..." when the script itself fails).
std::string runJudge(const std::string &script, const std::string &what, const std::string &pdf,
                     const std::string &work);
// True when the judge found nothing wrong with at least one thing.
::testing::AssertionResult judgedClean(const std::string &findings);

}  // namespace kxt
