#include "RotateOpen.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kx_process.h"

extern char **environ;

namespace {

// When the process started, on the monotonic clock: the unique names count from here.
const struct timespec g_processStart = [] {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}();

long MillisecondsSinceStart() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)(now.tv_sec - g_processStart.tv_sec) * 1000 + (now.tv_nsec - g_processStart.tv_nsec) / 1000000;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path == "/" ? "" : path;
}

// $XDG_RUNTIME_DIR is taken only when it is an absolute path to a folder of this user
// that nobody else can write into.
bool UsableRuntimeDir(const char *dir) {
  if (!dir || dir[0] != '/') return false;
  struct stat st;
  if (stat(dir, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0 &&
         access(dir, W_OK | X_OK) == 0;
}

// A real folder (not a link to one) owned by this user, open to the user alone.
bool IsPrivateFolder(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
         (st.st_mode & 0700) == 0700;
}

// The copy is written by the tool with the usual permissions; it is a controlled
// document, so only the user may read it.
bool MakeCopyPrivate(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, 0600) == 0;
  close(fd);
  return ok;
}

bool SameFile(const std::string &a, const std::string &b) {
  if (a == b) return true;
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::string MakeTempFolder(const std::string &name) {
  std::string folder;
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (UsableRuntimeDir(runtime)) {
    folder = WithoutTrailingSlashes(runtime) + "/" + name;
  } else {
    // A shared temporary folder: the user's own sub-folder carries the user id.
    const char *tmp = getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? WithoutTrailingSlashes(tmp) : "/tmp";
    folder = base + "/" + name + "-" + std::to_string((unsigned long)geteuid());
  }
  if (mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken some of the user's own rights away.
    chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    return "";
  }
  // An existing folder must be ours and private: a link or an open folder is refused.
  return IsPrivateFolder(folder) ? folder : "";
}

int MakeGuidString(char *out) {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    got += (size_t)n;
  }
  bool null = true;
  for (unsigned char b : bytes) null = null && b == 0;
  if (null) return -2;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < sizeof bytes; i++) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  out[32] = 0;
  return 1;
}

std::string MakeUniqueTempName() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[96];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  char first[33] = "";
  char second[33] = "";
  MakeGuidString(first);
  MakeGuidString(second);
  return std::string("~") + stamp + std::to_string(MillisecondsSinceStart()) + first + second + ".sgn";
}

int RunProcessAndWait(const std::vector<std::string> &argv, bool wait) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // Hidden: no input, output or error reaches anything, and none of the reader's other
  // descriptors are handed down. Signals start out as a fresh program expects them.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
               posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
               posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  int spawned = ready ? posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) : -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  if (!wait) return 0;

  int status = 0;
  for (;;) {
    pid_t ended = waitpid(pid, &status, 0);
    if (ended == pid) break;
    if (ended < 0 && errno == EINTR) continue;
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void DeleteRotatedCopy(const std::string &path) {
  if (!path.empty()) unlink(path.c_str());
}

std::string PrepareShownFile(const std::string &file, std::string *rotatePath) {
  std::string previous = rotatePath ? *rotatePath : std::string();
  // The viewer has closed the previous copy, so it goes now, unless it is the very file
  // being opened: then it goes once the tool has read it and it is not to be shown.
  bool opensPrevious = !previous.empty() && !file.empty() && SameFile(previous, file);
  if (!opensPrevious) DeleteRotatedCopy(previous);

  std::string folder = MakeTempFolder("Tarnwick");
  std::string copy = folder.empty() ? std::string() : folder + "/" + MakeUniqueTempName() + ".rotate";
  if (rotatePath) *rotatePath = copy;

  std::string shown = file;
  if (!file.empty() && !copy.empty()) {
    int code = RunProcessAndWait({kxp::program_dir() + "/Turnleaf", "-inpdf", file, "-outpdf", copy, "-log", "0"}, true);
    if (code == 0 && MakeCopyPrivate(copy)) {
      shown = copy;
    } else {
      DeleteRotatedCopy(copy);
    }
  }
  if (opensPrevious) {
    if (shown == file) {
      // Still shown: the view keeps owning it.
      if (rotatePath) *rotatePath = previous;
    } else {
      DeleteRotatedCopy(previous);
    }
  }
  return shown;
}
