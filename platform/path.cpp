/*
 * Splits a slash-separated path into folder and last name; a bare name's folder is '.', and a root
 * child's folder is '/'.
 */
#include "kx_path.h"

namespace kxp {

std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kxp
