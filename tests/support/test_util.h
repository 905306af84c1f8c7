// Helpers shared by the test suites: private folders, files, running programs.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace kxt {

// A fresh private folder under the system's temporary folder, removed by the destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string path;
  std::string file(const std::string &name) const { return path + "/" + name; }
};

void writeFile(const std::string &path, const std::string &data);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);

struct RunResult {
  int status = -1;        // exit status, or -1 when the program did not exit normally
  std::string out;        // standard output
  std::string err;        // standard error
};
// Runs argv[0] with the arguments (no shell); waits for it.
RunResult run(const std::vector<std::string> &argv);

// Runs fn on a thread with a 256 KiB stack: code that recursed per nesting level or
// per reference would overflow it.
void onSmallStack(const std::function<void()> &fn);

// True when a program of that name is found on PATH.
bool haveTool(const std::string &name);

}  // namespace kxt
