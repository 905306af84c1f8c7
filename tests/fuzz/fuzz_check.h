// What the fuzz targets share: a finding of their own (an oracle that does not hold) is
// reported through the sanitizer's report channel, which stays open when the fuzzer is
// told to close the target's standard error, and ends the run like a crash.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>

namespace kxf {

[[noreturn]] inline void fail(const char *what) {
  __sanitizer_report_error_summary(what);
  std::abort();
}

inline void check(bool holds, const char *what) {
  if (!holds) fail(what);
}

}  // namespace kxf
