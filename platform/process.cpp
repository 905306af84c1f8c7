#include "kx_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kxp {

std::string program_dir() {
  std::string path = program_path();
  if (path.empty()) return ".";
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int exit_status_of(int code) {
  int low = code & 0xFF;
  return (code != 0 && low == 0) ? 1 : low;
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
// The per-user runtime folder for lock files: $XDG_RUNTIME_DIR, else /tmp/<name>-<uid>.
std::string lock_dir() {
  const char *run = getenv("XDG_RUNTIME_DIR");
  if (run && *run) return run;
  std::string dir = "/tmp/kx-locks-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st;
  // A folder someone else owns is not used.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "";
  return dir;
}
}  // namespace

int named_lock_acquire(const std::string &name, int timeoutMs, bool *taken) {
  *taken = false;
  std::string dir = lock_dir();
  if (dir.empty()) return -1;
  std::string file;
  for (char c : name) file += (isalnum((unsigned char)c) ? c : '_');
  std::string path = dir + "/" + file + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      *taken = true;
      return fd;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= timeoutMs) return fd;
    struct timespec pause = {0, 20 * 1000000};
    nanosleep(&pause, nullptr);
  }
}

void named_lock_release(int fd) {
  if (fd >= 0) close(fd);   // closing drops the lock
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
