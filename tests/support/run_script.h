// Running ./run.sh in a test without building anything: stand-ins for cmake (records its
// arguments, prints some build progress, fails when STUB_CMAKE_STATUS says so) and for
// dpkg-query (every package installed) come first on PATH. run.sh runs the programs of
// the repository's build/, so a test uses it only when that is the build under test.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace kxt {

struct RunScript {
  TempDir dir;
  std::string calls = dir.file("cmake-calls");

  RunScript() {
    std::filesystem::create_directories(dir.file("bin"));
    writeFile(dir.file("bin/cmake"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls +
                                         "'\necho '[ 50%] Building CXX object progress'\n"
                                         "exit \"${STUB_CMAKE_STATUS:-0}\"\n");
    writeFile(dir.file("bin/dpkg-query"), "#!/bin/sh\nshift 2\nfor p; do echo \"$p install ok installed\"; done\n");
    chmod(dir.file("bin/cmake").c_str(), 0755);
    chmod(dir.file("bin/dpkg-query").c_str(), 0755);
  }

  static std::string repo() { return std::filesystem::canonical(KX_SOURCE_DIR).string(); }

  // True when the programs under test are those of the repository's build/, which run.sh runs.
  static bool testsTheRepositoryBuild() {
    std::error_code ec;
    return std::filesystem::canonical(KX_BIN_DIR, ec) == std::filesystem::canonical(repo() + "/build/bin", ec);
  }

  // The argument vector that runs ./run.sh with args from folder cwd.
  std::vector<std::string> argv(const std::string &cwd, const std::vector<std::string> &args,
                                const std::string &cmakeStatus = "0") const {
    const char *path = getenv("PATH");
    std::vector<std::string> v = {"env", "-C", cwd, "PATH=" + dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin"),
                                  "STUB_CMAKE_STATUS=" + cmakeStatus, repo() + "/run.sh"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }
};

}  // namespace kxt
