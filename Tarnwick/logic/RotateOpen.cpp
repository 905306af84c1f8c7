#include "RotateOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "kx_path.h"
#include "kx_process.h"

namespace {

// How long a stopped tool may take to clean up before it is killed.
constexpr int kStopGraceMs = 3000;

// When the process started, on the monotonic clock: the unique names count from here.
const long g_processStartMs = kxp::monotonic_ms();

long MillisecondsSinceStart() { return kxp::monotonic_ms() - g_processStartMs; }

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

// A lock this reader holds, with the path it was made at: the lock folder comes from the
// environment, which may have changed by the time the lock goes.
struct HeldLock {
  int fd;
  std::string path;
};

// The locks of the copies this reader holds, by copy path.
std::map<std::string, HeldLock> &HeldLocks() {
  static std::map<std::string, HeldLock> locks;
  return locks;
}

constexpr const char *kCopySuffix = ".rotate";
constexpr const char *kLockSuffix = ".lock";

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The copy a file of the folder belongs to: a copy "~....rotate" itself, or the tool's
// unfinished file ".~....rotate.XXXXXX" for it; "" for anything else.
std::string CopyNameOf(const std::string &name) {
  if (name.size() > 1 && name[0] == '~' && EndsWith(name, kCopySuffix)) return name;
  if (name.size() > 2 && name[0] == '.' && name[1] == '~') {
    size_t end = name.rfind(std::string(kCopySuffix) + ".");
    if (end != std::string::npos && end > 1) return name.substr(1, end + strlen(kCopySuffix) - 1);
  }
  return "";
}

std::vector<std::string> NamesIn(const std::string &folder) {
  std::vector<std::string> names;
  DIR *dir = opendir(folder.c_str());
  if (!dir) return names;
  while (struct dirent *e = readdir(dir)) names.push_back(e->d_name);
  closedir(dir);
  return names;
}

std::string LockFolder() { return kxp::private_folder("kx-locks"); }

// The lock of a copy inside the lock folder.
std::string LockPathIn(const std::string &lockFolder, const std::string &copy) {
  return lockFolder + "/" + kxp::name_of(copy) + kLockSuffix;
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
  if (wait && kxp::termination_signal()) return -1;
  // Hidden: no input, output or error reaches anything.
  int pid = kxp::start_process(argv, kxp::SpawnOptions());
  if (pid < 0) return -1;
  if (!wait) return 0;
  // A signal that asks the reader to end stops the program too, so the reader can close
  // without waiting for it.
  int code = kxp::wait_process(pid, timeLimitMs, true);
  if (code != kxp::kProcessRunning) return code;
  kxp::stop_process(pid, kStopGraceMs);
  return -1;
}

std::string CopyLockPath(const std::string &copy) {
  std::string folder = LockFolder();
  if (folder.empty()) return "";
  return LockPathIn(folder, copy);
}

void DeleteRotatedCopy(const std::string &path) {
  if (path.empty()) return;
  // The copy goes before its lock: a copy never outlives the lock that marks it as in use.
  unlink(path.c_str());
  auto held = HeldLocks().find(path);
  if (held != HeldLocks().end()) {
    kxp::release_owner_lock(held->second.fd, held->second.path);
    HeldLocks().erase(held);
  }
}

void RemoveAbandonedCopies(const std::string &folder) {
  if (folder.empty()) return;
  // No lock can be read without the lock folder: nothing is known to be abandoned.
  const std::string lockFolder = LockFolder();
  if (lockFolder.empty()) return;
  // Each copy with the tool's unfinished files for it.
  std::map<std::string, std::vector<std::string>> files;
  for (const std::string &name : NamesIn(folder)) {
    std::string copy = CopyNameOf(name);
    if (!copy.empty()) files[copy].push_back(name);
  }
  for (const auto &entry : files) {
    // Copies this reader holds are in use.
    if (HeldLocks().count(folder + "/" + entry.first)) continue;
    const std::string lock = LockPathIn(lockFolder, entry.first);
    int fd = -1;
    kxp::OwnerLockState state = kxp::take_abandoned_lock(lock, &fd);
    if (state == kxp::OwnerLockState::Held) continue;
    // A copy without a lock, or with one that nobody holds: its reader is gone.
    for (const std::string &name : entry.second) unlink((folder + "/" + name).c_str());
    if (state == kxp::OwnerLockState::Taken) kxp::release_owner_lock(fd, lock);
  }
  // Locks left without their copy (a reader that ended between the two removals).
  for (const std::string &name : NamesIn(lockFolder)) {
    if (name.size() < 2 || name[0] != '~' || !EndsWith(name, std::string(kCopySuffix) + kLockSuffix)) continue;
    std::string copy = name.substr(0, name.size() - strlen(kLockSuffix));
    if (HeldLocks().count(folder + "/" + copy)) continue;
    int fd = -1;
    if (kxp::take_abandoned_lock(lockFolder + "/" + name, &fd) == kxp::OwnerLockState::Taken)
      kxp::release_owner_lock(fd, lockFolder + "/" + name);
  }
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
  std::string copy = folder.empty() ? std::string() : folder + "/" + MakeUniqueTempName() + kCopySuffix;
  if (!file.empty() && !copy.empty()) {
    // The copy's lock is held before the tool makes the copy. A name whose lock cannot be
    // had (a sweep took it first) is given up for another.
    int fd = -1;
    std::string lock;
    for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
      if (attempt > 0) copy = folder + "/" + MakeUniqueTempName() + kCopySuffix;
      lock = CopyLockPath(copy);
      fd = lock.empty() ? -1 : kxp::hold_owner_lock(lock);
    }
    if (fd < 0) {
      copy.clear();
    } else {
      HeldLocks()[copy] = HeldLock{fd, lock};
    }
  }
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
