// Child programs: started with an argument vector through posix_spawn, waited for with
// or without a time limit, stopped.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "kx_process.h"

// The process environment, read entry by entry to build a merged child environment, and passed
// unchanged when no entries are added.
extern char **environ;

namespace kxp {

namespace {

// The caller's environment with the entries added, replacing equal names.
std::vector<std::string> merged_environment(const std::vector<std::string> &added) {
  std::vector<std::string> result;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // An added entry replaces an inherited one when the text before the first '=' matches, e.g.
    // PATH=/x drops the inherited PATH; an entry without '=' is compared whole.
    for (const std::string &add : added) replaced = replaced || add.substr(0, add.find('=')) == name;
    if (!replaced) result.push_back(entry);
  }
  // Added entries go last in their given order, so duplicates among the added entries all stay.
  result.insert(result.end(), added.begin(), added.end());
  return result;
}

// The pointers point into texts, so texts must stay alive and unchanged until the spawn call; the
// trailing null ends the array as argv and envp require.
std::vector<char *> pointers_of(std::vector<std::string> &texts) {
  std::vector<char *> result;
  for (std::string &t : texts) result.push_back(&t[0]);
  result.push_back(nullptr);
  return result;
}

// The exit code when the child exited normally; -1 when a signal ended it.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

}  // namespace

int start_process(const std::vector<std::string> &argv, const SpawnOptions &options, int *error) {
  if (error) *error = 0;
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = ENOENT;
    return -1;
  }
  // A copy, because the spawn calls take non-const char pointers.
  std::vector<std::string> args(argv);
  std::vector<char *> argp = pointers_of(args);
  std::vector<std::string> envs;
  if (!options.env.empty()) envs = merged_environment(options.env);
  // With no added entries, envs is empty and envp holds only the null; it is then unused, since
  // environ is passed instead.
  std::vector<char *> envp = pointers_of(envs);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    if (error) *error = rc;
    return -1;
  }
  rc = posix_spawnattr_init(&attr);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    if (error) *error = rc;
    return -1;
  }
  const int kCreate = O_WRONLY | O_CREAT | O_TRUNC;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Keeps the first failing return code: later steps still run but cannot hide it, and the spawn
  // is skipped when any step failed.
  auto step = [&rc](int r) {
    if (rc == 0) rc = r;
  };
  // Standard input always reads /dev/null; for standard output, outFd takes precedence over
  // outFile, and with neither the output is discarded.
  step(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
  if (options.outFd >= 0) {
    step(posix_spawn_file_actions_adddup2(&actions, options.outFd, 1));
  } else if (!options.outFile.empty()) {
    step(posix_spawn_file_actions_addopen(&actions, 1, options.outFile.c_str(), kCreate, 0600));
  } else {
    step(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0));
  }
  if (!options.errFile.empty()) {
    step(posix_spawn_file_actions_addopen(&actions, 2, options.errFile.c_str(), kCreate, 0600));
  } else {
    step(posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0));
  }
  // No other descriptor of the caller is handed down.
  step(posix_spawn_file_actions_addclosefrom_np(&actions, 3));
  // The child starts with no signals blocked and every signal at its default action, whatever
  // handlers or mask the caller has.
  step(posix_spawnattr_setsigmask(&attr, &none));
  step(posix_spawnattr_setsigdefault(&attr, &all));
  step(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  pid_t pid = -1;
  if (rc == 0) {
    char **env = options.env.empty() ? environ : envp.data();
    rc = options.searchPath ? posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), env)
                            : posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), env);
  }
  // Attributes and actions are destroyed on both paths; pid is meaningful only when rc is 0.
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error) *error = rc;
    return -1;
  }
  return (int)pid;
}

int wait_process(int pid, int timeoutMs, bool untilTermination) {
  if (pid <= 0) return -1;
  int raw = 0;
  // No time limit and no watching for termination signals: a blocking waitpid, retried when a
  // signal interrupts it.
  if (timeoutMs < 0 && !untilTermination) {
    for (;;) {
      pid_t ended = waitpid(pid, &raw, 0);
      if (ended == pid) return status_of(raw);
      if (ended < 0 && errno == EINTR) continue;
      return -1;
    }
  }
  // With a negative timeoutMs the end is never checked below, so the loop polls until the child
  // ends or a termination signal is noted.
  const long end = monotonic_ms() + timeoutMs;
  for (;;) {
    pid_t ended = waitpid(pid, &raw, WNOHANG);
    if (ended == pid) return status_of(raw);
    if (ended < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Returns while the child still runs once a termination signal has been noted, so the caller
    // can stop it and end.
    if (untilTermination && termination_signal()) return kProcessRunning;
    // A short pause: a program that ends, or a signal, is noticed within 10 ms.
    long pause = 10;
    if (timeoutMs >= 0) {
      long left = end - monotonic_ms();
      if (left <= 0) return kProcessRunning;
      // Never sleeps past the limit, e.g. 4 ms left gives a 4 ms pause instead of 10.
      if (left < pause) pause = left;
    }
    struct timespec ts = {0, pause * 1000000L};
    nanosleep(&ts, nullptr);
  }
}

int stop_process(int pid, int graceMs) {
  if (pid <= 0) return -1;
  // SIGTERM first with up to graceMs to end; only a child still running after that gets SIGKILL
  // and a wait with no time limit.
  kill(pid, SIGTERM);
  int result = wait_process(pid, graceMs);
  if (result != kProcessRunning) return result;
  kill(pid, SIGKILL);
  return wait_process(pid, -1);
}

}  // namespace kxp
