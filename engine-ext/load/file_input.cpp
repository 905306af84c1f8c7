// Reading a document's file.
//
// The engine reads a file through a 4 KiB buffer that it drops at every seek, so
// loading the objects of a document one by one costs a seek and a read each. The system's
// file stream keeps the last blocks it read (64 KiB each) and serves every read and seek
// that falls into them from memory; objects are loaded mostly in file order, so each
// block is read about once. Holding the whole file instead would add its size to the
// memory of every open document.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "load/load.h"

namespace kx {

namespace {

constexpr int64_t BLOCK_BYTES = 64 << 10;
constexpr int BLOCKS = 4;   // objects are read mostly in file order: a few blocks serve them

struct block {
  int64_t start;           // file offset of the block's first byte; -1 while unused
  size_t len;              // bytes read (short at the end of the file)
  unsigned long used;      // when it was last served, for replacing the oldest
  unsigned char *data;
};

struct cached_file {
  int fd;
  unsigned long clock;
  block *current;          // the block the stream's buffer points into, or null
  block blocks[BLOCKS];
};

// The block that starts at start, read from the file when it is not held.
block *block_at(fz_context *ctx, cached_file *f, int64_t start) {
  block *victim = &f->blocks[0];
  for (block &b : f->blocks) {
    if (b.start == start) {
      b.used = ++f->clock;
      return &b;
    }
    if (b.used < victim->used) victim = &b;
  }
  if (!victim->data) victim->data = (unsigned char *)::fz_malloc(ctx, BLOCK_BYTES);
  victim->start = -1;
  size_t got = 0;
  while (got < (size_t)BLOCK_BYTES) {
    ssize_t n = pread(f->fd, victim->data + got, (size_t)BLOCK_BYTES - got, start + (int64_t)got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", strerror(errno));
    if (n == 0) break;
    got += (size_t)n;
  }
  victim->start = start;
  victim->len = got;
  victim->used = ++f->clock;
  return victim;
}

// Points the stream's buffer at the bytes of block b from file offset pos on.
void serve(fz_stream *stm, cached_file *f, block *b, int64_t pos) {
  f->current = b;
  stm->rp = b->data + (pos - b->start);
  stm->wp = b->data + b->len;
  stm->pos = b->start + (int64_t)b->len;
}

int cached_next(fz_context *ctx, fz_stream *stm, size_t max) {
  (void)max;
  cached_file *f = (cached_file *)stm->state;
  int64_t pos = stm->pos;
  block *b = block_at(ctx, f, pos - pos % BLOCK_BYTES);
  if (pos - b->start >= (int64_t)b->len) {
    // At or beyond the end of the file.
    f->current = nullptr;
    stm->rp = stm->wp = b->data;
    return EOF;
  }
  serve(stm, f, b, pos);
  return *stm->rp++;
}

void cached_seek(fz_context *ctx, fz_stream *stm, int64_t offset, int whence) {
  cached_file *f = (cached_file *)stm->state;
  if (whence == SEEK_END) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", strerror(errno));
    offset += st.st_size;
  }
  if (offset < 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek to a negative offset");
  block *b = f->current;
  if (b && offset >= b->start && offset < b->start + (int64_t)b->len) {
    serve(stm, f, b, offset);   // within the bytes at hand
    return;
  }
  f->current = nullptr;
  stm->pos = offset;
  stm->rp = stm->wp = nullptr;
}

void cached_drop(fz_context *ctx, void *state) {
  cached_file *f = (cached_file *)state;
  close(f->fd);
  for (block &b : f->blocks) ::fz_free(ctx, b.data);
  ::fz_free(ctx, f);
}

}  // namespace

fz_stream *open_file_cached(fz_context *ctx, const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // The engine's own stream reports what keeps the file from being opened.
  if (fd < 0) return ::fz_open_file(ctx, path);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Only a regular file can be read at any offset.
    close(fd);
    return ::fz_open_file(ctx, path);
  }
  cached_file *f = nullptr;
  fz_var(f);
  fz_try(ctx) f = fz_malloc_struct(ctx, cached_file);
  fz_catch(ctx) {
    close(fd);
    ::fz_rethrow(ctx);
  }
  f->fd = fd;
  for (block &b : f->blocks) b.start = -1;
  // From here on the stream owns the state; fz_new_stream drops it when it fails.
  fz_stream *stm = ::fz_new_stream(ctx, f, cached_next, cached_drop);
  stm->seek = cached_seek;
  return stm;
}

}  // namespace kx
