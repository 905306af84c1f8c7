// Reading a document's file and writing the rewritten one.
//
// Input: the engine reads a file through a 4 KiB buffer and drops that buffer at every
// seek, so loading the objects of a document one by one costs a seek and a read each. A
// document opened from a file is therefore read into memory in one go and parsed from
// there; the engine's file stream stays for what is not a regular file and for very large
// files.
//
// Output: the engine's file output asks the file for its position whenever the writer
// asks for an offset (one lseek per object). The system's file output keeps a large buffer
// and counts the bytes itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kx.h"

namespace kx {

namespace {

// Files up to this size are held in memory while their document is open; larger ones are
// read from the file as the engine does.
constexpr int64_t MAX_FILE_IN_MEMORY = (int64_t)256 << 20;

// The whole of an open file, read until its end (it may have changed size since fstat).
fz_buffer *read_whole_file(fz_context *ctx, int fd, size_t expected) {
  fz_buffer *buf = fz_new_buffer(ctx, expected + 1);
  fz_try(ctx) {
    for (;;) {
      if (buf->len == buf->cap) fz_grow_buffer(ctx, buf);
      ssize_t n = read(fd, buf->data + buf->len, buf->cap - buf->len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", strerror(errno));
      if (n == 0) break;
      buf->len += (size_t)n;
    }
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_rethrow(ctx);
  }
  return buf;
}

// ---- output ---------------------------------------------------------------------------

constexpr int OUTPUT_BUFFER = 1 << 20;

struct file_output {
  int fd;
  int64_t written;   // bytes handed to the file so far
};

void file_output_write(fz_context *ctx, void *opaque, const void *data, size_t n) {
  file_output *f = (file_output *)opaque;
  const char *p = (const char *)data;
  while (n > 0) {
    ssize_t w = write(f->fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write: %s", strerror(errno));
    p += w;
    n -= (size_t)w;
    f->written += w;
  }
}

int64_t file_output_tell(fz_context *ctx, void *opaque) {
  (void)ctx;
  return ((file_output *)opaque)->written;
}

// Closing happens when the output is dropped, after a close or after a failure alike.
void file_output_drop(fz_context *ctx, void *opaque) {
  file_output *f = (file_output *)opaque;
  if (f->fd >= 0 && close(f->fd) != 0) fz_warn(ctx, "cannot close: %s", strerror(errno));
  fz_free(ctx, f);
}

}  // namespace

fz_stream *open_file_in_memory(fz_context *ctx, const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // The engine's own stream reports what keeps the file from being opened.
  if (fd < 0) return fz_open_file(ctx, path);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_FILE_IN_MEMORY) {
    close(fd);
    return fz_open_file(ctx, path);
  }
  fz_buffer *buf = nullptr;
  fz_var(buf);
  fz_try(ctx) buf = read_whole_file(ctx, fd, (size_t)st.st_size);
  fz_always(ctx) close(fd);
  fz_catch(ctx) {
    fz_rethrow_if(ctx, FZ_ERROR_TRYLATER);
    // Memory too short for the file, or a read error: the engine reads it piecewise.
    return fz_open_file(ctx, path);
  }
  fz_stream *stm = nullptr;
  fz_var(stm);
  fz_try(ctx) stm = fz_open_buffer(ctx, buf);
  fz_always(ctx) fz_drop_buffer(ctx, buf);
  fz_catch(ctx) fz_rethrow(ctx);
  return stm;
}

fz_output *new_file_output(fz_context *ctx, const char *path) {
  if (!path) fz_throw(ctx, FZ_ERROR_GENERIC, "no output to write to");
  // A brand-new file: whatever stands at the path is removed first, and the file is made
  // exclusively, so a link put there in the meantime is never written through.
  if (remove(path) < 0 && errno != ENOENT)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot remove file '%s': %s", path, strerror(errno));
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open file '%s': %s", path, strerror(errno));
  file_output *f = nullptr;
  fz_output *out = nullptr;
  fz_var(f);
  fz_try(ctx) {
    f = fz_malloc_struct(ctx, file_output);
    f->fd = fd;
    // From here on the output owns the state and closes the file when dropped.
    out = fz_new_output(ctx, OUTPUT_BUFFER, f, file_output_write, nullptr, file_output_drop);
    out->tell = file_output_tell;
  }
  fz_catch(ctx) {
    if (!f) close(fd);
    fz_rethrow(ctx);
  }
  return out;
}

}  // namespace kx
