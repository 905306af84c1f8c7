#include "kx_atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kx_path.h"
#include "termination_signals.h"

namespace kxp {
namespace {

// Temporary files in progress, for the signal handler: plain C strings that the handler
// only reads. Slots are filled and emptied with the three signals blocked.
constexpr int kSlots = 8;
char *volatile g_pending[kSlots];

// Blocks the three signals for one scope.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminationSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock &) = delete;
  SignalBlock &operator=(const SignalBlock &) = delete;

 private:
  sigset_t old_;
};

int remember(const std::string &path) {
  for (int i = 0; i < kSlots; i++) {
    if (g_pending[i]) continue;
    g_pending[i] = strdup(path.c_str());
    return g_pending[i] ? i : -1;
  }
  return -1;   // too many at once: this one is not removed on a signal
}

void forget(int slot) {
  if (slot < 0) return;
  char *path = g_pending[slot];
  g_pending[slot] = nullptr;
  free(path);
}

extern "C" void remove_pending_and_die(int sig) {
  int saved = errno;
  for (int i = 0; i < kSlots; i++) {
    char *path = g_pending[i];
    if (path) unlink(path);
  }
  errno = saved;
  // The handler was installed to reset itself: the signal, raised again, takes its
  // default course once the handler returns.
  raise(sig);
}

// The file that path finally names: its symbolic links followed (a link to a file that
// does not exist yet names that file). False with errno ELOOP for a loop.
bool follow_links(const std::string &path, std::string *target) {
  std::string p = path;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = p;
      return true;
    }
    std::vector<char> buf((size_t)(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n;
    while ((n = readlink(p.c_str(), buf.data(), buf.size())) >= (ssize_t)buf.size()) buf.resize(buf.size() * 2);
    if (n < 0) return false;
    std::string link(buf.data(), (size_t)n);
    p = link[0] == '/' ? link : (folder_of(p) == "/" ? "" : folder_of(p)) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

// The temporary name beside the target: "." + the target's name + ".XXXXXX", with the
// name cut (at a character boundary) so that the whole fits the folder's name limit.
std::string temp_template(const std::string &target) {
  std::string dir = folder_of(target);
  std::string base = name_of(target);
  long max = pathconf(dir.c_str(), _PC_NAME_MAX);
  if (max <= 0) max = 255;
  size_t room = max > 8 ? (size_t)max - 8 : 0;
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && ((unsigned char)base[cut] & 0xC0) == 0x80) cut--;
    base.resize(cut);
  }
  return (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
}

}  // namespace

AtomicFile::~AtomicFile() { Abort(); }

bool AtomicFile::Begin(const std::string &path) {
  Abort();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string target;
  if (!follow_links(path, &target)) return false;
  std::string tmp = temp_template(target);
  SignalBlock block;
  int fd = mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  target_ = target;
  temp_ = tmp;
  slot_ = remember(temp_);
  return true;
}

bool AtomicFile::Commit() {
  if (temp_.empty()) return false;
  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  return Replace(stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
}

bool AtomicFile::Commit(mode_t mode) {
  if (temp_.empty()) return false;
  return Replace(mode);
}

bool AtomicFile::Replace(mode_t mode) {
  bool ok = true;
  int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0 || fchmod(fd, mode) != 0) ok = false;
  if (fd >= 0) close(fd);
  if (ok) {
    SignalBlock block;
    ok = rename(temp_.c_str(), target_.c_str()) == 0;
    if (ok) {
      forget(slot_);
      slot_ = -1;
      temp_.clear();
    }
  }
  if (!ok) {
    int saved = errno;
    Abort();
    errno = saved;
    return false;
  }
  int dfd = open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

void AtomicFile::Abort() {
  if (temp_.empty()) return;
  SignalBlock block;
  unlink(temp_.c_str());
  forget(slot_);
  slot_ = -1;
  temp_.clear();
}

void RemoveTemporaryFilesOnSignals() { handle_termination_signals(remove_pending_and_die, SA_RESETHAND, true); }

}  // namespace kxp
