// An engine allocator that fails from a chosen allocation on, for tests that walk every
// allocation of a call: set left to the number of allocations still allowed (-1: no
// limit); failed tells whether one was refused.
#pragma once
#include <cstdlib>

namespace kxt {

struct FailingAlloc {
  long left = -1;
  bool failed = false;
  bool take() {
    if (left == 0) {
      failed = true;
      return false;
    }
    if (left > 0) left--;
    return true;
  }
  static void *alloc(void *user, size_t size) { return static_cast<FailingAlloc *>(user)->take() ? malloc(size) : nullptr; }
  static void *realloc_(void *user, void *old, size_t size) {
    return static_cast<FailingAlloc *>(user)->take() ? realloc(old, size) : nullptr;
  }
  static void free_(void *, void *p) { free(p); }
};

}  // namespace kxt
