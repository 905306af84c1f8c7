/*
 * Shared helpers for the tests: temporary folders removed with their contents, whole-file reads
 * and writes, programs run to completion, background programs whose output is read line by line,
 * threads with a small stack, polling waits, PATH lookup, loopback ports and scoped environment
 * variables. run() and Background both start programs through kxp::start_process. run() collects
 * output from files after the child ends. Background reads standard output from a pipe and keeps
 * status_ at -2 until the child has been reaped; running(), wait() and stop() each record the
 * final status once it is known.
 */
#include "test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kx_process.h"

namespace kxt {

// TMPDIR is used only when it is set and not empty. mkdtemp rewrites the X characters in place, so
// the template is copied into a writable, zero-terminated buffer.
TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kxtest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}

// The error_code overload keeps removal failures from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), (std::streamsize)data.size());
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool fileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {
std::string drain(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
  return s;
}
}  // namespace

// Standard output and standard error go to files in a private folder, not pipes, so a child
// writing a lot cannot stall waiting for a reader. Both files are read after the child ends, and
// the folder goes when io leaves scope.
RunResult run(const std::vector<std::string> &argv) {
  RunResult r;
  TempDir io;
  kxp::SpawnOptions options;
  options.outFile = io.file("out");
  options.errFile = io.file("err");
  options.searchPath = true;
  int error = 0;
  int pid = kxp::start_process(argv, options, &error);
  // On a failed start, status stays -1 and err holds the system's reason.
  if (pid < 0) {
    r.err = std::string("spawn failed: ") + strerror(error);
    return r;
  }
  r.status = kxp::wait_process(pid, -1);
  int fd = open(options.outFile.c_str(), O_RDONLY);
  if (fd >= 0) { r.out = drain(fd); close(fd); }
  fd = open(options.errFile.c_str(), O_RDONLY);
  if (fd >= 0) { r.err = drain(fd); close(fd); }
  return r;
}

void onSmallStack(const std::function<void()> &fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  auto body = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  // Passing fn by address works because pthread_join below waits for the thread before fn can go
  // out of scope.
  int rc = pthread_create(&th, &attr, body, const_cast<std::function<void()> *>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(th, nullptr);
}

std::string stderrOf(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// With timeoutMs 1000 and stepMs 100, done is asked at most 10 times. A timeout of 0 or less never
// asks and returns false.
bool waitUntil(const std::function<bool()> &done, int timeoutMs, int stepMs) {
  for (int waited = 0; waited < timeoutMs; waited += stepMs) {
    if (done()) return true;
    usleep((useconds_t)stepMs * 1000);
  }
  return false;
}

bool haveTool(const std::string &name) {
  const char *path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace kxt


namespace kxt {

namespace {
// A monotonic clock keeps readLine's deadline unaffected by changes to the wall clock.
long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}
}  // namespace

Background::Background(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  kxp::SpawnOptions options;
  options.outFd = pipefd[1];
  options.errFile = io_.file("err");
  options.searchPath = true;
  options.env = env;
  int error = 0;
  int child = kxp::start_process(argv, options, &error);
  // The parent closes its copy of the write end, so read sees end of file once the child's copy is
  // closed.
  close(pipefd[1]);
  if (child < 0) {
    close(pipefd[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(error));
  }
  pid = child;
  outFd_ = pipefd[0];
}

Background::~Background() {
  stop();
  if (outFd_ >= 0) close(outFd_);
}

// A line already buffered is returned without waiting; otherwise the loop polls for the time left
// and appends what is read. With "a\r\nb" buffered, the call returns "a" and keeps "b".
std::string Background::readLine(int timeoutMs) {
  long end = now_ms() + timeoutMs;
  for (;;) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    long left = end - now_ms();
    if (left <= 0 || outFd_ < 0) return "";
    struct pollfd p = {outFd_, POLLIN, 0};
    // On timeout, buffered data stays for the next call.
    if (poll(&p, 1, (int)left) <= 0) return "";
    char buf[4096];
    ssize_t n = read(outFd_, buf, sizeof buf);
    // At end of stream the descriptor is closed and any unterminated rest is returned once; later
    // calls return "".
    if (n <= 0) {
      close(outFd_);
      outFd_ = -1;
      std::string rest = buffered_;
      buffered_.clear();
      return rest;
    }
    buffered_.append(buf, (size_t)n);
  }
}

// Once the exit has been collected, the status is kept and no further wait is made.
bool Background::running() {
  if (pid < 0 || status_ != -2) return false;
  int r = kxp::wait_process(pid, 0);
  if (r == kxp::kProcessRunning) return true;
  status_ = r;
  return false;
}

int Background::wait(int timeoutMs) {
  if (pid >= 0 && status_ == -2) {
    int r = kxp::wait_process(pid, timeoutMs);
    if (r != kxp::kProcessRunning) status_ = r;
  }
  return status_ == -2 ? -1 : status_;
}

void Background::stop() {
  // stop_process's result becomes the recorded status.
  if (running()) status_ = kxp::stop_process(pid, 3000);
}

std::string Background::errText() const { return readFile(io_.path + "/err"); }

}  // namespace kxt

namespace kxt {

int boundLoopbackSocket(int *port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in a{} is zero, so bind lets the system choose one, and getsockname reads it back.
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

int freeLoopbackPort() {
  int port = 1;
  int s = boundLoopbackSocket(&port);
  // The socket is closed at once, so the port is free only at the moment of the call.
  if (s >= 0) close(s);
  return port;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  if (const char *old = getenv(name)) {
    hadValue_ = true;
    // The old value is copied because the pointer getenv returned may not survive a later setenv.
    saved_ = old;
  }
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (hadValue_)
    setenv(name_.c_str(), saved_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace kxt
