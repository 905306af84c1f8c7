// A private copy of the rotation tool for one test: its own folder, so its "Log" folder
// is the test's own.
#pragma once
#include <regex>
#include <string>
#include <vector>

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

}  // namespace kxt
