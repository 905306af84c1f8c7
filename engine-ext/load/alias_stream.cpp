// An input stream over a PDF file that presents the security handler name "WystanEnc"
// as "Standard".
//
// The engine builds its security handler while it opens a document and knows only the
// names it was built with. Files of the system name their handler /WystanEnc, which is
// the standard security handler under another name. The engine is therefore given the
// file through a seekable stream that shows every "/WystanEnc" that directly follows the
// key "/Filter" as "/Standard " (ten bytes each, the space ends the name), so every
// offset of the file - cross-reference table, startxref, stream positions - stays valid.
//
// The places are found by one sequential scan of the file before it is opened. Between
// "/Filter" and the name only white space and comments may stand, as the syntax allows;
// "/WystanEnc" must be a whole name ("/WystanEncX" is another name). In an encrypted file
// strings and streams are encrypted, so outside the encryption dictionary the text can
// only turn up in comments (where presenting it differently changes nothing) or by
// coincidence in unencrypted binary data.
//
// Limitations: an encryption dictionary stored inside a compressed object stream (the
// file format forbids this, but broken writers do it), a /Filter given as an indirect
// reference to the name, and a name spelt with #xx escapes are not seen as the alias.
#include <cstring>

#include "load/load.h"

namespace kx {
namespace alias {

// Opens a seekable input (the file's bytes) through the presenting stream, which keeps a
// reference of its own to it; *places is set to the number of places where the alias name
// is presented as the standard handler. The caller drops the stream.
fz_stream *open_alias_stream(fz_context *ctx, fz_stream *file, int *places);

namespace {

const char ALIAS_NAME[] = "/WystanEnc";
const char SHOWN_NAME[] = "/Standard ";
constexpr int NAME_LEN = 10;
static_assert(sizeof ALIAS_NAME == NAME_LEN + 1 && sizeof SHOWN_NAME == NAME_LEN + 1,
              "the presented name must keep the length of the alias");
const char FILTER_KEY[] = "/Filter";
constexpr int FILTER_LEN = 7;

bool is_white(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_delimiter(int c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; }
bool ends_token(int c) { return is_white(c) || is_delimiter(c); }

// Where the scan stands after the bytes seen so far.
enum scan_phase {
  SCAN_IDLE,          // nothing pending
  SCAN_FILTER_END,    // "/Filter" seen; the next byte decides whether the name ended
  SCAN_VALUE,         // after the key: white space and comments until the value
  SCAN_COMMENT,       // a comment between the key and the value
  SCAN_NAME,          // a prefix of "/WystanEnc" seen as the value
  SCAN_NAME_END,      // "/WystanEnc" seen; the next byte decides whether the name ended
};

struct alias_state {
  fz_stream *file;
  // Offsets of the presented names, ascending.
  int64_t *places;
  int count;
  int capacity;
  // Scanner.
  scan_phase phase;
  int filter_matched;   // bytes of "/Filter" matched so far
  int name_matched;     // bytes of "/WystanEnc" matched so far
  int64_t name_start;
  unsigned char buf[16384];
};

void add_place(fz_context *ctx, alias_state *st, int64_t offset) {
  if (st->count == st->capacity) {
    int capacity = st->capacity ? st->capacity * 2 : 4;
    st->places = fz_realloc_array(ctx, st->places, capacity, int64_t);
    st->capacity = capacity;
  }
  st->places[st->count++] = offset;
}

// The value of a /Filter key, byte by byte.
void scan_value_byte(fz_context *ctx, alias_state *st, int c, int64_t offset) {
  switch (st->phase) {
    case SCAN_IDLE:
      break;
    case SCAN_FILTER_END:
    case SCAN_VALUE:
      if (c == '/') {
        st->phase = SCAN_NAME;
        st->name_matched = 1;
        st->name_start = offset;
      } else if (c == '%') {
        st->phase = SCAN_COMMENT;
      } else if (!is_white(c)) {
        st->phase = SCAN_IDLE;
      } else {
        st->phase = SCAN_VALUE;
      }
      break;
    case SCAN_COMMENT:
      if (c == '\n' || c == '\r') st->phase = SCAN_VALUE;
      break;
    case SCAN_NAME:
      if (c == ALIAS_NAME[st->name_matched]) {
        if (++st->name_matched == NAME_LEN) st->phase = SCAN_NAME_END;
      } else {
        st->phase = SCAN_IDLE;
      }
      break;
    case SCAN_NAME_END:
      if (ends_token(c)) add_place(ctx, st, st->name_start);
      st->phase = SCAN_IDLE;
      break;
  }
}

void scan_byte(fz_context *ctx, alias_state *st, int c, int64_t offset) {
  scan_value_byte(ctx, st, c, offset);
  // "/Filter" is looked for everywhere; a completed key starts a new value. Its
  // characters cannot continue a value in progress ("/Filter" and "/WystanEnc" share
  // only the slash), so taking over the phase loses nothing.
  if (c == FILTER_KEY[st->filter_matched]) {
    if (++st->filter_matched == FILTER_LEN) {
      st->filter_matched = 0;
      st->phase = SCAN_FILTER_END;
    }
  } else {
    st->filter_matched = c == '/' ? 1 : 0;
  }
}

void find_places(fz_context *ctx, alias_state *st) {
  int64_t offset = 0;
  ::fz_seek(ctx, st->file, 0, SEEK_SET);
  for (;;) {
    size_t n = ::fz_read(ctx, st->file, st->buf, sizeof st->buf);
    if (n == 0) break;
    for (size_t i = 0; i < n; i++)
      scan_byte(ctx, st, st->buf[i], offset + (int64_t)i);
    offset += (int64_t)n;
  }
  if (st->phase == SCAN_NAME_END)   // the name ends the file
    add_place(ctx, st, st->name_start);
}

// Shows the presented name over the places that overlap the block at pos.
void present(alias_state *st, int64_t pos, unsigned char *data, size_t n) {
  // First place that ends after pos.
  int lo = 0, hi = st->count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (st->places[mid] + NAME_LEN <= pos) lo = mid + 1;
    else hi = mid;
  }
  int64_t end = pos + (int64_t)n;
  for (int i = lo; i < st->count && st->places[i] < end; i++) {
    for (int k = 0; k < NAME_LEN; k++) {
      int64_t at = st->places[i] + k;
      if (at >= pos && at < end) data[at - pos] = (unsigned char)SHOWN_NAME[k];
    }
  }
}

int alias_next(fz_context *ctx, fz_stream *stm, size_t max) {
  (void)max;
  alias_state *st = (alias_state *)stm->state;
  if (::fz_tell(ctx, st->file) != stm->pos)
    ::fz_seek(ctx, st->file, stm->pos, SEEK_SET);
  size_t n = ::fz_read(ctx, st->file, st->buf, sizeof st->buf);
  present(st, stm->pos, st->buf, n);
  stm->rp = st->buf;
  stm->wp = st->buf + n;
  stm->pos += (int64_t)n;
  if (n == 0) return EOF;
  return *stm->rp++;
}

void alias_seek(fz_context *ctx, fz_stream *stm, int64_t offset, int whence) {
  alias_state *st = (alias_state *)stm->state;
  ::fz_seek(ctx, st->file, offset, whence);
  stm->pos = ::fz_tell(ctx, st->file);
  stm->rp = stm->wp = st->buf;
}

void alias_drop(fz_context *ctx, void *state) {
  alias_state *st = (alias_state *)state;
  ::fz_drop_stream(ctx, st->file);
  ::fz_free(ctx, st->places);
  ::fz_free(ctx, st);
}

}  // namespace

fz_stream *open_alias_stream(fz_context *ctx, fz_stream *file, int *places) {
  alias_state *st = nullptr;
  fz_stream *stm = nullptr;
  fz_var(st);
  fz_var(stm);
  fz_try(ctx) {
    st = fz_malloc_struct(ctx, alias_state);
    st->file = ::fz_keep_stream(ctx, file);
    find_places(ctx, st);
    ::fz_seek(ctx, st->file, 0, SEEK_SET);
    *places = st->count;
    alias_state *owned = st;
    st = nullptr;   // the stream owns it now; fz_new_stream drops it when it fails
    stm = ::fz_new_stream(ctx, owned, alias_next, alias_drop);
    stm->seek = alias_seek;
  }
  fz_catch(ctx) {
    if (st) alias_drop(ctx, st);
    ::fz_rethrow(ctx);
  }
  return stm;
}

}  // namespace alias
}  // namespace kx
