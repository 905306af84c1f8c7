// Replacing a file as a whole: the new version is written beside the file under a
// temporary name and renamed over it only once complete, so a reader of the file sees
// the old version or the new one, never a part.
#pragma once
#include <sys/types.h>

#include <string>

namespace kxp {

// One replacement in progress. A path that is a symbolic link is written through: the
// file the link finally names is replaced and the link stays a link. A path whose last
// component is as long as the folder allows still works (the temporary name is cut to
// fit). The rename gives the path a new file: a hard link to the old file keeps the old
// content. The folder must be writable, even when the file itself is.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();   // removes the temporary file unless committed
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  // Makes the (empty, private) temporary file for path; false, with errno set, when it
  // cannot be made or the links of path lead nowhere (a loop).
  bool Begin(const std::string &path);
  // Where the new version is to be written.
  const std::string &TempPath() const { return temp_; }
  // Syncs the temporary file, gives it the replaced file's permissions (those of a new
  // file when there was none) and renames it over the file that path finally names, then
  // syncs the folder. False when a step fails; the temporary file is removed then.
  bool Commit();
  // The same with the given permissions, whatever the replaced file had.
  bool Commit(mode_t mode);
  // Removes the temporary file.
  void Abort();

 private:
  bool Replace(mode_t mode);

  std::string target_;   // path with its links followed
  std::string temp_;
  int slot_ = -1;
};

// From now on, a process ended by SIGINT, SIGTERM or SIGHUP first removes the temporary
// files of the replacements in progress, then ends as the signal would have ended it.
// A signal that the process ignores stays ignored.
void RemoveTemporaryFilesOnSignals();

}  // namespace kxp
