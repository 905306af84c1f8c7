// Writing the rewritten document's file.
//
// The engine's file output asks the file for its position whenever the writer asks for an
// offset (one lseek per object). The system's file output keeps a large buffer and counts
// the bytes itself.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "write/write.h"

namespace kx {

namespace {

constexpr int OUTPUT_BUFFER = 64 << 10;

// Every this many bytes, the disk is asked to start writing what the file holds so far, so
// a later fsync has little left to wait for.
constexpr int64_t WRITEBACK_BYTES = (int64_t)4 << 20;

struct file_output {
  int fd;
  int64_t written;     // bytes handed to the file so far
  int64_t writeback;   // bytes whose writing to disk has been started
};

void file_output_write(fz_context *ctx, void *opaque, const void *data, size_t n) {
  file_output *f = (file_output *)opaque;
  const char *p = (const char *)data;
  while (n > 0) {
    ssize_t w = write(f->fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write: %s", strerror(errno));
    p += w;
    n -= (size_t)w;
    f->written += w;
  }
  if (f->written - f->writeback >= WRITEBACK_BYTES) {
    // Only a start: it does not wait, and a failure shows at the fsync.
    sync_file_range(f->fd, f->writeback, f->written - f->writeback, SYNC_FILE_RANGE_WRITE);
    f->writeback = f->written;
  }
}

int64_t file_output_tell(fz_context *ctx, void *opaque) {
  (void)ctx;
  return ((file_output *)opaque)->written;
}

// Closing happens when the output is dropped, after a close or after a failure alike.
void file_output_drop(fz_context *ctx, void *opaque) {
  file_output *f = (file_output *)opaque;
  if (f->fd >= 0 && close(f->fd) != 0) ::fz_warn(ctx, "cannot close: %s", strerror(errno));
  ::fz_free(ctx, f);
}

}  // namespace

fz_output *new_file_output(fz_context *ctx, const char *path) {
  if (!path) ::fz_throw(ctx, FZ_ERROR_GENERIC, "no output to write to");
  // A brand-new file: whatever stands at the path is removed first, and the file is made
  // exclusively, so a link put there in the meantime is never written through.
  if (remove(path) < 0 && errno != ENOENT)
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "cannot remove file '%s': %s", path, strerror(errno));
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open file '%s': %s", path, strerror(errno));
  file_output *f = nullptr;
  fz_output *out = nullptr;
  fz_var(f);
  fz_var(out);
  fz_try(ctx) {
    f = fz_malloc_struct(ctx, file_output);
    f->fd = fd;
    // From here on the output owns the state and closes the file when dropped.
    out = ::fz_new_output(ctx, OUTPUT_BUFFER, f, file_output_write, nullptr, file_output_drop);
    out->tell = file_output_tell;
  }
  fz_catch(ctx) {
    if (!f) close(fd);
    ::fz_rethrow(ctx);
  }
  return out;
}

}  // namespace kx
