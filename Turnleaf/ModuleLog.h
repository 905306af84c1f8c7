// ModuleLog: the tool's daily log. One line per event, the file opened and closed for
// each line, so lines of other runs stay and a crash loses no written line.
#pragma once
#include <string>

class ModuleLog {
 public:
  void SetPath(const char *path);
  // Appends "<yyyymmddhhmmss> : <text>" and a line feed; 0, or 1 when the file cannot
  // be opened (nothing is written then).
  int Write(const char *text);
  // Printf-style convenience over Write.
  int Writef(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // "<dir>/Log/<yyyy-mm-dd>_module.log" for the local date.
  static std::string DailyPath(const std::string &programDir);

 private:
  std::string path_;
};
