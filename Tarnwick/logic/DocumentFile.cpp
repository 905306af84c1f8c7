#include "DocumentFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "appearance/appearance.h"
#include "load/load.h"

namespace {

// Where a PDF file's header may stand: readers accept "%PDF-" within the first 1024 bytes.
constexpr size_t kHeaderWindow = 1024;

OpenCheck Problem(OpenProblem problem, const std::string &reason) { return OpenCheck{problem, reason}; }

OpenCheck Unreadable(int error) {
  return Problem(OpenProblem::Unreadable, std::string("cannot be read: ") + strerror(error));
}

// The reason for something that is neither a file nor a folder.
OpenCheck NotAFile(mode_t mode) {
  const char *what = S_ISFIFO(mode) ? "is a pipe, not a file" : S_ISSOCK(mode) ? "is a socket, not a file"
                     : (S_ISCHR(mode) || S_ISBLK(mode)) ? "is a device, not a file"
                                                        : "is not a file";
  return Problem(OpenProblem::NotAFile, what);
}

OpenCheck ByType(mode_t mode) {
  if (S_ISDIR(mode)) return Problem(OpenProblem::Folder, "is a folder");
  if (!S_ISREG(mode)) return NotAFile(mode);
  return OpenCheck();
}

// Up to the first kHeaderWindow bytes of an open file.
bool ReadBeginning(int fd, std::string *out) {
  char buffer[kHeaderWindow];
  size_t got = 0;
  while (got < sizeof buffer) {
    ssize_t n = read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += (size_t)n;
  }
  out->assign(buffer, got);
  return true;
}

// Engine messages are not printed: the outcome is what counts.
void quiet(void *, const char *) {}

}  // namespace

std::string FullPath(const std::string &path) {
  if (path.empty()) return path;
  std::string text = path;
  if (path[0] != '/') {
    char *cwd = getcwd(nullptr, 0);
    if (!cwd) return path;
    text = std::string(cwd) + "/" + path;
    free(cwd);
  }
  std::string full;   // "" stands for the root while it is built
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (full.empty()) continue;   // the root's parent is the root
      size_t slash = full.rfind('/');
      struct stat st;
      bool plainFolder = full.compare(slash + 1, std::string::npos, "..") != 0 &&
                         lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (plainFolder) {
        full.erase(slash);
        continue;
      }
    }
    full += "/" + part;
  }
  return full.empty() ? "/" : full;
}

OpenCheck CheckFileToOpen(const std::string &path) {
  // The type first, without opening: opening a pipe for reading waits for a writer.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Unreadable(errno);
  OpenCheck check = ByType(st.st_mode);
  if (!check.ok()) return check;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Unreadable(errno);
  // What was opened counts, should the name have changed hands in between.
  std::string beginning;
  int readError = 0;
  if (fstat(fd, &st) != 0) {
    readError = errno;
  } else {
    check = ByType(st.st_mode);
    if (check.ok() && st.st_size > 0 && !ReadBeginning(fd, &beginning)) readError = errno;
  }
  close(fd);
  if (readError) return Unreadable(readError);
  if (!check.ok()) return check;
  if (st.st_size == 0) return Problem(OpenProblem::Empty, "is empty");
  if (beginning.find("%PDF-") == std::string::npos) return Problem(OpenProblem::NotPdf, "is not a PDF file");
  return OpenCheck();
}

OpenCheck CheckDocumentToOpen(const std::string &path) {
  OpenCheck check = CheckFileToOpen(path);
  if (!check.ok()) return check;
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return check;   // nothing can be found out
  fz_set_error_callback(ctx, quiet, nullptr);
  fz_set_warning_callback(ctx, quiet, nullptr);
  enum { OPENS, FAILS, PASSWORD };
  int outcome = OPENS;
  int count = 0;
  int repaired = 0;
  pdf_document *doc = nullptr;
  kx::page_list list;
  const char *cpath = path.c_str();
  fz_var(outcome);
  fz_var(count);
  fz_var(repaired);
  fz_var(doc);
  // The steps of the viewer's open.
  fz_try(ctx) {
    doc = kx::pdf_open_document(ctx, cpath);
    if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, "")) {
      outcome = PASSWORD;
    } else {
      kx::load_page_list(ctx, doc, &list);
      count = list.count;
      kx::drop_page_list(ctx, &list);
      repaired = pdf_was_repaired(ctx, doc);
    }
  }
  fz_always(ctx) {
    if (doc) kx::pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) outcome = FAILS;
  fz_drop_context(ctx);

  if (outcome == PASSWORD) return Problem(OpenProblem::NeedsPassword, "needs a password");
  // A file the engine had to rebuild and still found no pages in is damaged, not empty.
  if (outcome == FAILS || (count <= 0 && repaired)) return Problem(OpenProblem::Damaged, "is damaged");
  if (count <= 0) return Problem(OpenProblem::NoPages, "has no pages");
  return OpenCheck();
}

OpenCheck WhyNotShown(const std::string &path) {
  OpenCheck check = CheckDocumentToOpen(path);
  return check.ok() ? Problem(OpenProblem::Damaged, "is damaged") : check;
}

std::string OpenFailureMessage(const std::string &path, const OpenCheck &check) {
  return "'" + path + "' " + check.reason + ".";
}
