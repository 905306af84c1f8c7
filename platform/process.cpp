#include "kx_process.h"

#include <unistd.h>

#include <vector>

namespace kxp {

std::string program_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return ".";
    if ((size_t)n < buf.size()) {
      std::string path(buf.data(), (size_t)n);
      size_t slash = path.rfind('/');
      if (slash == std::string::npos) return ".";
      if (slash == 0) return "/";
      return path.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

int exit_status_of(int code) {
  int low = code & 0xFF;
  return (code != 0 && low == 0) ? 1 : low;
}

}  // namespace kxp
