#include "kx_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "kx_path.h"

namespace kxp {

std::string program_dir() { return folder_of(program_path()); }

int exit_status_of(int code) {
  int low = code & 0xFF;
  return (code != 0 && low == 0) ? 1 : low;
}

long monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long)ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace kxp

namespace kxp {

std::string program_path() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    if ((size_t)n < buf.size()) return std::string(buf.data(), (size_t)n);
    buf.resize(buf.size() * 2);
  }
}

namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path == "/" ? "" : path;
}

// $XDG_RUNTIME_DIR is taken only when it is an absolute path to a folder of this user
// that nobody else can write into.
bool usable_runtime_dir(const char *dir) {
  if (!dir || dir[0] != '/') return false;
  struct stat st;
  if (stat(dir, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0 &&
         access(dir, W_OK | X_OK) == 0;
}

// A real folder (not a link to one) owned by this user, open to the user alone.
bool is_private_folder(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
         (st.st_mode & 0700) == 0700;
}

}  // namespace

std::string private_folder(const std::string &name) {
  std::string folder;
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (usable_runtime_dir(runtime)) {
    folder = without_trailing_slashes(runtime) + "/" + name;
  } else {
    // A shared temporary folder: the user's own sub-folder carries the user id.
    const char *tmp = getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? without_trailing_slashes(tmp) : "/tmp";
    folder = base + "/" + name + "-" + std::to_string((unsigned long)geteuid());
  }
  if (mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken some of the user's own rights away.
    chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    return "";
  }
  // An existing folder must be ours and private: a link or an open folder is refused.
  return is_private_folder(folder) ? folder : "";
}

bool random_bytes(void *buffer, size_t size) {
  unsigned char *out = static_cast<unsigned char *>(buffer);
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += (size_t)n;
  }
  return true;
}

std::string random_hex(size_t size, bool upperCase) {
  std::vector<unsigned char> bytes(size);
  if (!random_bytes(bytes.data(), size)) return "";
  const char *digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

int named_lock_acquire(const std::string &name, int timeoutMs, bool *taken) {
  *taken = false;
  // The lock files live in the user's private folder.
  std::string dir = private_folder("kx-locks");
  if (dir.empty()) return -1;
  std::string file;
  for (char c : name) file += (isalnum((unsigned char)c) ? c : '_');
  std::string path = dir + "/" + file + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  const long start = monotonic_ms();
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      *taken = true;
      return fd;
    }
    if (monotonic_ms() - start >= timeoutMs) return fd;
    struct timespec pause = {0, 20 * 1000000};
    nanosleep(&pause, nullptr);
  }
}

void named_lock_release(int fd) {
  if (fd >= 0) close(fd);   // closing drops the lock
}

namespace {

// The descriptor's file is the one the path names now.
bool names_same_file(int fd, const std::string &path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int hold_owner_lock(const std::string &path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Between making the file and locking it, a sweep may have found it unheld and removed
  // it (or holds it now, about to): then it is no longer this name's lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !names_same_file(fd, path)) {
    close(fd);
    return -1;
  }
  return fd;
}

void release_owner_lock(int fd, const std::string &path) {
  if (fd < 0) return;
  // Removed while still held, so no sweep can take the file for an abandoned one.
  if (names_same_file(fd, path)) unlink(path.c_str());
  close(fd);
}

OwnerLockState take_abandoned_lock(const std::string &path, int *fd) {
  *fd = -1;
  int f = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (f < 0) return errno == ENOENT ? OwnerLockState::Missing : OwnerLockState::Held;
  if (flock(f, LOCK_EX | LOCK_NB) != 0) {
    close(f);
    return OwnerLockState::Held;
  }
  if (!names_same_file(f, path)) {
    // Released (removed) by its owner meanwhile, or replaced: only a file that is gone
    // counts as missing.
    struct stat st;
    bool gone = lstat(path.c_str(), &st) != 0 && errno == ENOENT;
    close(f);
    return gone ? OwnerLockState::Missing : OwnerLockState::Held;
  }
  *fd = f;
  return OwnerLockState::Taken;
}

std::string local_ipv4() {
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string result;
  for (struct ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (i->ifa_flags & IFF_LOOPBACK) continue;
    char text[INET_ADDRSTRLEN];
    const struct sockaddr_in *in = (const struct sockaddr_in *)i->ifa_addr;
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      result = text;
      break;
    }
  }
  freeifaddrs(list);
  return result;
}

}  // namespace kxp
