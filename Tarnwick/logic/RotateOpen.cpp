#include "RotateOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "kx_process.h"

namespace {

// How long a stopped tool may take to clean up before it is killed.
constexpr int kStopGraceMs = 3000;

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

std::string MakeTempFolder(const std::string &name) { return kxp::private_folder(name); }

int MakeGuidString(char *out) {
  const std::string text = kxp::random_hex(16, true);
  if (text.empty() || text.find_first_not_of('0') == std::string::npos) return -2;
  text.copy(out, text.size());
  out[text.size()] = 0;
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

int RunProcessAndWait(const std::vector<std::string> &argv, bool wait, int timeLimitMs) {
  // Hidden: no input, output or error reaches anything.
  int pid = kxp::start_process(argv, kxp::SpawnOptions());
  if (pid < 0) return -1;
  if (!wait) return 0;
  int code = kxp::wait_process(pid, timeLimitMs);
  if (code != kxp::kProcessRunning) return code;
  kxp::stop_process(pid, kStopGraceMs);
  return -1;
}

void DeleteRotatedCopy(const std::string &path) {
  if (!path.empty()) unlink(path.c_str());
}

std::string PrepareShownFile(const std::string &file, std::string *rotatePath) {
  return PrepareShownFile(file, rotatePath, kxp::program_dir() + "/Turnleaf", kToolTimeLimitMs);
}

std::string PrepareShownFile(const std::string &file, std::string *rotatePath, const std::string &tool,
                             int timeLimitMs) {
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
    int code = RunProcessAndWait({tool, "-inpdf", file, "-outpdf", copy, "-log", "0"}, true, timeLimitMs);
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
