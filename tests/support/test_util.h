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

// A program running in the background for one test: its standard output can be read
// line by line, its standard error goes to a file; the destructor stops it (SIGTERM,
// then SIGKILL) when it still runs. env entries "NAME=value" are added to the
// environment (replacing equal names).
struct Background {
  Background(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
  ~Background();
  Background(const Background &) = delete;
  Background &operator=(const Background &) = delete;
  // The next line of standard output without its line end; "" at the end or after timeoutMs.
  std::string readLine(int timeoutMs);
  // Waits for the program to end: its exit status, or -1 when it did not end in time
  // or ended by a signal.
  int wait(int timeoutMs);
  bool running();
  void stop();
  std::string errText() const;   // what it wrote to standard error so far
  int pid = -1;

 private:
  int outFd_ = -1;
  std::string buffered_;
  TempDir io_;
  int status_ = -2;
};

// A loopback TCP port on which nothing listens (at the moment of the call).
int freeLoopbackPort();
// A TCP socket bound to a loopback port that the system picks (*port), not yet listening;
// -1 when no socket can be made.
int boundLoopbackSocket(int *port);

// Runs fn on a thread with a 256 KiB stack: code that recursed per nesting level or
// per reference would overflow it.
void onSmallStack(const std::function<void()> &fn);

// True when a program of that name is found on PATH.
bool haveTool(const std::string &name);

// What fn writes to standard error (the descriptor, so also what a child writes there).
std::string stderrOf(const std::function<void()> &fn);

// Asks done until it says yes, at most timeoutMs / stepMs times, pausing stepMs after each
// no; whether it said yes.
bool waitUntil(const std::function<bool()> &done, int timeoutMs, int stepMs = 100);

// Sets an environment variable (value null: unsets it) for the object's life; the
// destructor puts back what was there.
struct ScopedEnv {
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_, saved_;
  bool hadValue_ = false;
};

}  // namespace kxt
