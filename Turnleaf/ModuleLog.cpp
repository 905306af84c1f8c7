/*
 * Appends timestamped lines to the file set by SetPath: each Write opens it for appending, writes
 * one line and closes it. Writef sizes its buffer with a measuring vsnprintf, then hands the text
 * to Write. DailyPath names the file from the local date.
 */
#include "ModuleLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

void ModuleLog::SetPath(const char *path) { path_ = path ? path : ""; }

int ModuleLog::Write(const char *text) {
  if (path_.empty()) return 1;
  FILE *f = fopen(path_.c_str(), "a");
  if (!f) return 1;
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  fprintf(f, "%04d%02d%02d%02d%02d%02d : %s\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec, text ? text : "");
  fclose(f);
  return 0;
}

int ModuleLog::Writef(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  // The measuring call uses up its va_list, so the second vsnprintf needs the untouched one.
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error (negative n) leaves a one-byte buffer, so an empty line is logged.
  std::vector<char> buf(n > 0 ? (size_t)n + 1 : 1);
  vsnprintf(buf.data(), buf.size(), format, ap);
  va_end(ap);
  return Write(buf.data());
}

std::string ModuleLog::DailyPath(const std::string &programDir) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char name[64];
  strftime(name, sizeof name, "/%Y-%m-%d_module.log", &tm);
  return programDir + "/Log" + name;
}
