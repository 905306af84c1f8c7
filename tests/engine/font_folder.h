// Private font folders for the system-font list. The fixture files are made once per test
// program by font_fixtures.py (Debian's fonts renamed with fontTools, and broken files made
// from them); a test links the ones it needs into a folder of its own, which KX_FONTS_DIR
// names while the test runs. The process's list is released before and after, so each
// test builds it from its own folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "fonts/fonts.h"
#include "test_util.h"

namespace kxt {

inline std::string fontFixturesScript() { return std::string(KX_SOURCE_DIR) + "/tests/engine/font_fixtures.py"; }

// The folder holding every fixture, made on first use.
inline const std::string &fontFixturesDir() {
  static TempDir dir;
  static const bool made = [] {
    RunResult r = run({"/usr/bin/python3", fontFixturesScript(), "make", dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }();
  (void)made;
  return dir.path;
}

inline std::string fontFixture(const std::string &name) { return fontFixturesDir() + "/" + name; }

// A fonts folder for one test with the named fixtures (hard links, copies where linking
// fails); KX_FONTS_DIR names it until the object goes.
struct FontFolder {
  TempDir dir;
  ScopedEnv env{"KX_FONTS_DIR", dir.path.c_str()};

  explicit FontFolder(const std::vector<std::string> &fixtures = {}) {
    for (const std::string &name : fixtures) add(name);
    kx::release_system_font_list();
  }
  ~FontFolder() { kx::release_system_font_list(); }
  FontFolder(const FontFolder &) = delete;
  FontFolder &operator=(const FontFolder &) = delete;

  // Puts a fixture into the folder (under another name when given).
  void add(const std::string &fixture, const std::string &as = "") const {
    const std::string to = file(as.empty() ? fixture : as);
    if (link(fontFixture(fixture).c_str(), to.c_str()) != 0) writeFile(to, readFile(fontFixture(fixture)));
  }
  std::string file(const std::string &name) const { return dir.file(name); }
};

// No system fonts at all: KX_FONTS_DIR set and empty.
struct NoSystemFonts {
  ScopedEnv env{"KX_FONTS_DIR", ""};
  NoSystemFonts() { kx::release_system_font_list(); }
  ~NoSystemFonts() { kx::release_system_font_list(); }
  NoSystemFonts(const NoSystemFonts &) = delete;
  NoSystemFonts &operator=(const NoSystemFonts &) = delete;
};

// An engine context with the system's font loaders; its messages collected.
struct FontCtx : Engine {
  explicit FontCtx(const fz_locks_context *locks = nullptr) : Engine(nullptr, locks) {
    kx::install_system_font_loaders(ctx);
  }
  // How often a warning was given, its repeats counted.
  int warned(const std::string &text) { return messages.timesWarned(text); }
};

struct ExpectedFontEntry {
  std::string name;
  int index = 0;
  std::string path;
};

// The entries, in order, that a list built from the folders must hold, as
// font_fixtures.py works them out with fontTools.
inline std::vector<ExpectedFontEntry> expectedFontEntries(const std::vector<std::string> &folders) {
  std::vector<std::string> argv = {"/usr/bin/python3", fontFixturesScript(), "expect"};
  argv.insert(argv.end(), folders.begin(), folders.end());
  RunResult r = run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<ExpectedFontEntry> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) {
      ADD_FAILURE() << "bad line: " << line;
      continue;
    }
    out.push_back({line.substr(0, a), std::stoi(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
  }
  return out;
}

}  // namespace kxt
