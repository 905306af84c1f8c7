// The system-font list: the faces of the machine's font files, found by name for fonts
// that a document does not embed.
//
// One list per process, shared by every engine context: built on the first lookup under
// the engine's FreeType lock, published once complete and then only read, so lookups take
// no lock. It is freed at process exit (or by release_system_font_list).
//
// Building reads each face's offset table, table directory and naming table with exact
// reads; no glyph data is read. A broken name record loses that name, a broken face or
// file loses the rest of that file, and the scan goes on with the next file. What a file
// may cost is bounded (its faces, its reads), and so is the list's length, so hostile
// files cannot stall a process or fill its memory.
#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fonts/fonts.h"
#include "kx_text.h"

namespace kx {

namespace {

// ---------------------------------------------------------------------------------------
// The list.

// Entries are stored in one C-runtime array (the list outlives every engine context);
// the files' paths live in a second array, one copy per file, shared by its faces.
struct font_list {
  system_font_entry *entries = nullptr;
  int count = 0;
  int capacity = 0;
  char **paths = nullptr;
  int path_count = 0;
  int path_capacity = 0;
};

// The largest list, 1,048,576 entries (150 MB): far above any machine's fonts (a library
// of a hundred thousand font files lists some 300,000 names), and a bound on what hostile
// files can make the list hold; entries beyond it fail with "fontlist overflow".
constexpr int kMaxEntries = 1 << 20;

std::atomic<font_list *> g_list{nullptr};
bool g_exit_handler = false;   // set under the FreeType lock

void free_font_list(font_list *list) {
  if (!list) return;
  for (int i = 0; i < list->path_count; i++) free(list->paths[i]);
  free(list->paths);
  free(list->entries);
  delete list;
}

int lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The C runtime's case-insensitive comparisons (ASCII letters folded to lower case,
// other bytes compared as unsigned values).
int casecmp_n(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int ca = lower_ascii((unsigned char)a[i]), cb = lower_ascii((unsigned char)b[i]);
    if (ca != cb) return ca - cb;
    if (!ca) return 0;
  }
  return 0;
}

int casecmp(const char *a, const char *b) { return casecmp_n(a, b, (size_t)-1); }

void grow_system_font_list(fz_context *ctx, font_list *list) {
  if (list->capacity >= kMaxEntries) return;
  int capacity = list->capacity ? list->capacity * 2 : 1024;
  void *grown = realloc(list->entries, (size_t)capacity * sizeof(system_font_entry));
  if (!grown) ::fz_throw(ctx, FZ_ERROR_MEMORY, "OOM in grow_system_font_list");
  list->entries = (system_font_entry *)grown;
  memset(list->entries + list->capacity, 0, (size_t)(capacity - list->capacity) * sizeof(system_font_entry));
  list->capacity = capacity;
}

// The list's copy of a file's path: the copy made for the file's first entry.
const char *keep_path(fz_context *ctx, font_list *list, const char *path) {
  if (list->path_count > 0 && strcmp(list->paths[list->path_count - 1], path) == 0)
    return list->paths[list->path_count - 1];
  if (list->path_count == list->path_capacity) {
    int capacity = list->path_capacity ? list->path_capacity * 2 : 256;
    void *grown = realloc(list->paths, (size_t)capacity * sizeof(char *));
    if (!grown) ::fz_throw(ctx, FZ_ERROR_MEMORY, "OOM in grow_system_font_list");
    list->paths = (char **)grown;
    list->path_capacity = capacity;
  }
  char *copy = strdup(path);
  if (!copy) ::fz_throw(ctx, FZ_ERROR_MEMORY, "OOM in grow_system_font_list");
  list->paths[list->path_count++] = copy;
  return copy;
}

void add_system_font_entry(fz_context *ctx, font_list *list, const char *name, const char *path, int index) {
  if (list->count == list->capacity) grow_system_font_list(ctx, list);
  if (list->count == list->capacity) ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : fontlist overflow");
  const char *kept = keep_path(ctx, list, path);
  system_font_entry *e = &list->entries[list->count];
  ::fz_strlcpy(e->face_name, name, sizeof e->face_name);
  e->file_path = kept;
  e->face_index = index;
  list->count++;
}

// Reports an error as an engine exception does (through the context's error callback)
// without raising it: the scan goes on.
void report_error(fz_context *ctx, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fz_try(ctx) { ::fz_vthrow(ctx, FZ_ERROR_GENERIC, fmt, args); }
  fz_catch(ctx) {}
  va_end(args);
}

// ---------------------------------------------------------------------------------------
// Font files.

// What one file may cost, so that a hostile file (a collection whose faces all name one
// face, faces that share one huge naming table or table directory, strings scattered
// over it) cannot stall the list: at most kMaxFileReads exact reads (each some tens of
// nanoseconds from the bytes at hand) and kMaxFileFills reads from the disk (of 16 KB, or
// 64 KB for a face's name strings), some 0.1 s in all. A real face needs a few reads
// from the disk and a few reads per table and name record: even a collection of a
// thousand faces with a thousand name records each stays below both. A file that reaches
// a limit ends as with any other error ("fonterror : too much to read"), keeping the
// entries made before.
constexpr long kMaxFileReads = 1L << 21;
constexpr long kMaxFileFills = 1L << 14;

// The bytes a face's name strings can lie in: up to 65,535 bytes past the start of the
// naming table's storage, each string shorter than 256 bytes.
constexpr size_t kStringWindow = 65535 + 255;

// An engine stream over a font file with positioned reads: a seek that lands in the
// bytes already read costs no system call, and a face's offset table, table directory and
// naming table are read with a few reads in all. Name strings that do not lie in the
// bytes at hand come from a second buffer holding the strings' whole window, so the
// records read around them stay at hand.
struct font_file_state {
  int fd;
  int64_t size;             // the file's length
  int64_t buf_pos;          // file offset of buf[0]
  size_t buf_len;           // bytes in buf
  long reads;               // exact reads so far (each begins with a seek)
  long fills;               // reads from the disk so far
  unsigned char *window;    // kStringWindow bytes once used, else null
  int64_t window_pos;       // file offset of window[0]
  size_t window_len;        // bytes in window
  unsigned char buf[16384];
};

void count_read(fz_context *ctx, long *done, long limit) {
  if (++*done > limit) ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : too much to read");
}

int next_font_file(fz_context *ctx, fz_stream *stm, size_t) {
  font_file_state *s = (font_file_state *)stm->state;
  ssize_t n;
  do {
    n = pread(s->fd, s->buf, sizeof s->buf, (off_t)stm->pos);
  } while (n < 0 && errno == EINTR);
  if (n < 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", strerror(errno));
  s->buf_pos = stm->pos;
  s->buf_len = (size_t)n;
  stm->rp = s->buf;
  stm->wp = s->buf + n;
  stm->pos += n;
  if (n == 0) return EOF;
  return *stm->rp++;
}

void seek_font_file(fz_context *ctx, fz_stream *stm, int64_t offset, int whence) {
  font_file_state *s = (font_file_state *)stm->state;
  int64_t target = whence == SEEK_END   ? s->size + offset
                   : whence == SEEK_CUR ? stm->pos - (stm->wp - stm->rp) + offset
                                        : offset;
  if (target < 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", strerror(EINVAL));
  if (target >= s->buf_pos && target <= s->buf_pos + (int64_t)s->buf_len) {
    stm->rp = s->buf + (target - s->buf_pos);
    stm->wp = s->buf + s->buf_len;
    stm->pos = s->buf_pos + (int64_t)s->buf_len;
  } else {
    s->buf_pos = target;
    s->buf_len = 0;
    stm->rp = stm->wp = s->buf;
    stm->pos = target;
  }
}

void drop_font_file(fz_context *ctx, void *state) {
  font_file_state *s = (font_file_state *)state;
  ::fz_free(ctx, s->window);
  ::fz_free(ctx, s);
}

// The stream over an open file (the caller keeps and closes fd).
fz_stream *open_font_file(fz_context *ctx, int fd, int64_t size) {
  font_file_state *s = fz_malloc_struct(ctx, font_file_state);
  s->fd = fd;
  s->size = size;
  fz_stream *stm = ::fz_new_stream(ctx, s, next_font_file, drop_font_file);
  stm->seek = seek_font_file;
  return stm;
}

// ---------------------------------------------------------------------------------------
// Reading the naming table.

constexpr size_t kNameSize = 128;   // a name: at most 127 bytes and a terminating zero

unsigned u16be(const unsigned char *p) { return ((unsigned)p[0] << 8) | p[1]; }
uint32_t u32be(const unsigned char *p) { return ((uint32_t)u16be(p) << 16) | u16be(p + 2); }

// Seeks to offset and reads exactly n bytes (from a stream of open_font_file), within
// what the file may cost.
void safe_read(fz_context *ctx, fz_stream *stm, int64_t offset, unsigned char *buf, size_t n) {
  font_file_state *s = (font_file_state *)stm->state;
  count_read(ctx, &s->reads, kMaxFileReads);
  if (offset < s->buf_pos || offset + (int64_t)n > s->buf_pos + (int64_t)s->buf_len) {
    for (size_t fills = n / sizeof s->buf + 1; fills > 0; fills--) count_read(ctx, &s->fills, kMaxFileFills);
  }
  ::fz_seek(ctx, stm, offset, SEEK_SET);
  size_t got = ::fz_read(ctx, stm, buf, n);
  if (got != n) ::fz_throw(ctx, FZ_ERROR_GENERIC, "safe_read: read %zu, expected %zu", got, n);
}

// Reads the name string at offset in the storage that begins at storage, exactly, as
// safe_read does. A string outside the bytes at hand comes from the storage's window,
// read once for the face.
void read_name_string(fz_context *ctx, fz_stream *stm, int64_t storage, unsigned offset, unsigned char *buf,
                      size_t n) {
  font_file_state *s = (font_file_state *)stm->state;
  const int64_t at = storage + offset;
  if (at >= s->buf_pos && at + (int64_t)n <= s->buf_pos + (int64_t)s->buf_len) {
    safe_read(ctx, stm, at, buf, n);   // no disk read
    return;
  }
  count_read(ctx, &s->reads, kMaxFileReads);
  if (!s->window || s->window_pos != storage) {
    count_read(ctx, &s->fills, kMaxFileFills);
    if (!s->window) s->window = (unsigned char *)::fz_malloc(ctx, kStringWindow);
    s->window_pos = storage;
    s->window_len = 0;
    while (s->window_len < kStringWindow) {
      ssize_t r = pread(s->fd, s->window + s->window_len, kStringWindow - s->window_len,
                        (off_t)(storage + (int64_t)s->window_len));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", strerror(errno));
      if (r == 0) break;
      s->window_len += (size_t)r;
    }
  }
  // offset + n stays within the window; only the file's end can cut the string short.
  size_t got = offset < s->window_len ? std::min(n, s->window_len - offset) : 0;
  if (got != n) ::fz_throw(ctx, FZ_ERROR_GENERIC, "safe_read: read %zu, expected %zu", got, n);
  memcpy(buf, s->window + offset, n);
}

// Big-endian UTF-16 to UTF-8 up to the first zero unit; false when the result needs more
// than 127 bytes. (No engine call: nothing here can be left by an engine exception.)
bool utf16be_to_utf8_fits(const unsigned char *bytes, size_t len, char *out) {
  std::u16string units;
  for (size_t i = 0; i + 1 < len; i += 2) {
    char16_t u = (char16_t)u16be(bytes + i);
    if (!u) break;
    units += u;
  }
  std::string utf8 = kxp::utf16_to_utf8(units);
  if (utf8.size() >= kNameSize) return false;
  memcpy(out, utf8.c_str(), utf8.size() + 1);
  return true;
}

void utf16be_name_to_utf8(fz_context *ctx, const unsigned char *bytes, size_t len, char *out) {
  if (len % 2) ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid unicode string");
  bool fits = false;
  try {
    fits = utf16be_to_utf8_fits(bytes, len, out);
  } catch (...) {
    fits = false;
  }
  if (!fits) ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid unicode string");
}

// Decodes one name string (bytes: len bytes and a terminating zero) into out (128 bytes).
// out is changed only when the string decodes.
void decode_font_name_string(fz_context *ctx, int platform, int encoding, const unsigned char *bytes, size_t len,
                             char *out) {
  char decoded[kNameSize];
  switch (platform) {
    case 0:
      if (encoding != 0 && encoding != 3)
        ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : unsupported encoding (%d/%d)", platform, encoding);
      utf16be_name_to_utf8(ctx, bytes, len, decoded);
      break;
    case 1:
      if (encoding != 0)
        ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : unsupported encoding (%d/%d)", platform, encoding);
      if (len + 1 > kNameSize)
        ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : overlong fontname: %s", (const char *)bytes);
      memcpy(decoded, bytes, len);
      decoded[len] = 0;
      break;
    case 3:
      if (encoding != 0 && encoding != 1 && encoding != 5 && encoding != 10)
        ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : unsupported encoding (%d/%d)", platform, encoding);
      utf16be_name_to_utf8(ctx, bytes, len, decoded);
      break;
    default:
      ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : unsupported encoding (%d/%d)", platform, encoding);
  }
  memcpy(out, decoded, kNameSize);
}

// A record's string into out; a string that does not decode loses only that name.
void decode_record_string(fz_context *ctx, int platform, int encoding, const unsigned char *bytes, size_t len,
                          char *out) {
  fz_try(ctx) { decode_font_name_string(ctx, platform, encoding, bytes, len, out); }
  fz_catch(ctx) { ::fz_warn(ctx, "ignoring face name decoding fonterror"); }
}

// Appends "-" and the style unless the style is empty or "Regular", within 127 bytes,
// then removes every space.
void join_family_and_style(char *name, const char *style) {
  if (style[0] && casecmp(style, "Regular") != 0) {
    ::fz_strlcat(name, "-", kNameSize);
    ::fz_strlcat(name, style, kNameSize);
  }
  char *to = name;
  for (const char *from = name; *from; from++)
    if (*from != ' ') *to++ = *from;
  *to = 0;
}

// The last path component (the file's own name).
const char *file_name_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Adds the names of the face at offset (PostScript name, family-style name and Chinese
// family-style name, each unless it equals one added before it).
void read_ttf_face_names(fz_context *ctx, font_list *list, fz_stream *stm, int64_t offset, int index,
                         const char *path) {
  char postscript[kNameSize] = "", family[kNameSize] = "", style[kNameSize] = "", chinese[kNameSize] = "";
  unsigned char buf[256];

  safe_read(ctx, stm, offset, buf, 12);
  uint32_t version = u32be(buf);
  if (version != 0x00010000 && version != 0x4F54544F /* OTTO */)
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid font version %x", version);
  unsigned tables = u16be(buf + 4);

  uint32_t tag = 0, name_offset = 0;
  for (unsigned i = 0; i < tables; i++) {
    safe_read(ctx, stm, offset + 12 + 16 * (int64_t)i, buf, 16);
    tag = u32be(buf);
    if (tag == 0 || tag == 0x6E616D65 /* name */) {
      name_offset = u32be(buf + 8);
      break;
    }
  }
  if (tag != 0x6E616D65) ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : nameless font");

  safe_read(ctx, stm, name_offset, buf, 6);
  unsigned records = u16be(buf + 2);
  int64_t storage = (int64_t)name_offset + u16be(buf + 4);

  for (unsigned i = 0; i < records; i++) {
    safe_read(ctx, stm, (int64_t)name_offset + 6 + 12 * (int64_t)i, buf, 12);
    unsigned platform = u16be(buf), encoding = u16be(buf + 2), language = u16be(buf + 4);
    unsigned id = u16be(buf + 6), length = u16be(buf + 8), string_offset = u16be(buf + 10);
    bool chinese_family = id == 1 && (language & 0x3FF) == 4;
    if (language != 0 && language != 0x0409 && !chinese_family) continue;
    char *out = chinese_family ? chinese : id == 1 ? family : id == 2 ? style : id == 6 ? postscript : nullptr;
    if (!out || length == 0 || length >= 256) continue;
    read_name_string(ctx, stm, storage, string_offset, buf, length);
    buf[length] = 0;
    decode_record_string(ctx, (int)platform, (int)encoding, buf, length, out);
  }

  // A face named ArialMT in a file whose name says Caps is Arial's small-caps variant.
  const char *file = file_name_of(path);
  if (strcmp(postscript, "ArialMT") == 0 && (strstr(file, "caps") || strstr(file, "Caps")))
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "ignore %s, as it can't be distinguished from Arial,Regular", path);

  if (postscript[0]) add_system_font_entry(ctx, list, postscript, path, index);
  if (family[0]) {
    join_family_and_style(family, style);
    if (system_font_name_cmp(family, postscript) != 0) add_system_font_entry(ctx, list, family, path, index);
  }
  if (chinese[0]) {
    join_family_and_style(chinese, style);
    if (system_font_name_cmp(chinese, postscript) != 0 && system_font_name_cmp(chinese, family) != 0)
      add_system_font_entry(ctx, list, chinese, path, index);
  }
}

void scan_ttf_file(fz_context *ctx, font_list *list, fz_stream *stm, const char *path) {
  read_ttf_face_names(ctx, list, stm, 0, 0, path);
}

// The most faces a collection may have: FreeType (and so the engine's font loading)
// opens a face by a 16-bit index, so faces beyond the first 65,536 could never be loaded.
// Real collections have a few faces, the largest some hundreds; a file that claims more is
// refused whole (a small file can repeat one face's offset a million times).
constexpr uint32_t kMaxCollectionFaces = 65536;

// A collection: its faces in order; an error ends the file. A face count that cannot fit
// in the file is refused before anything is allocated for it, as the short read of the
// offsets that it is, and so is a count above kMaxCollectionFaces.
void scan_ttc_file(fz_context *ctx, font_list *list, fz_stream *stm, const char *path, int64_t file_size) {
  unsigned char head[12];
  safe_read(ctx, stm, 0, head, 12);
  uint32_t tag = u32be(head), version = u32be(head + 4), faces = u32be(head + 8);
  if (tag != 0x74746366 /* ttcf */) ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : wrong format %x", tag);
  if (version != 0x00010000 && version != 0x00020000)
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid version %x", version);
  int64_t room = file_size - 12;
  if ((int64_t)faces > room / 4)
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "safe_read: read %ld, expected %ld", (int64_t)room, (int64_t)faces * 4);
  if (faces > kMaxCollectionFaces) ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : too many faces (%u)", faces);
  uint32_t *offsets = nullptr;
  fz_var(offsets);
  fz_try(ctx) {
    if (faces) {
      offsets = (uint32_t *)::fz_malloc(ctx, (size_t)faces * 4);
      safe_read(ctx, stm, 12, (unsigned char *)offsets, (size_t)faces * 4);
    }
    for (uint32_t i = 0; i < faces; i++)
      read_ttf_face_names(ctx, list, stm, u32be((const unsigned char *)&offsets[i]), (int)i, path);
  }
  fz_always(ctx) ::fz_free(ctx, offsets);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

enum class font_kind { none, single, collection };

// The kind of file by the last four characters of its name.
font_kind kind_of(const char *name) {
  size_t len = strlen(name);
  if (len < 4) return font_kind::none;
  const char *ext = name + len - 4;
  if (casecmp(ext, ".ttc") == 0) return font_kind::collection;
  if (casecmp(ext, ".ttf") == 0 || casecmp(ext, ".otf") == 0) return font_kind::single;
  return font_kind::none;
}

// Adds the faces of one font file. Only a regular file is read (a pipe or a device
// named like a font is never waited on); its errors are reported and dropped, the entries
// it added before an error stay.
void scan_font_file(fz_context *ctx, font_list *list, const char *path, font_kind kind) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    report_error(ctx, "cannot open file '%s': %s", path, strerror(errno));
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  fz_stream *stm = nullptr;
  fz_var(stm);
  fz_try(ctx) {
    stm = open_font_file(ctx, fd, (int64_t)st.st_size);
    if (kind == font_kind::collection)
      scan_ttc_file(ctx, list, stm, path, (int64_t)st.st_size);
    else
      scan_ttf_file(ctx, list, stm, path);
  }
  fz_always(ctx) ::fz_drop_stream(ctx, stm);
  fz_catch(ctx) {
    // The error was reported when it was raised; the scan goes on with the next file.
  }
  close(fd);
}

// Adds the font files of one folder, in the order of their names.
void extend_system_font_list(fz_context *ctx, font_list *list, const std::string &folder) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) {
    if (errno != ENOENT && errno != ENOTDIR) report_error(ctx, "extend_system_font_list: unknown error %d", errno);
    return;
  }
  std::vector<std::pair<std::string, font_kind>> files;
  try {
    while (struct dirent *d = readdir(dir)) {
      font_kind kind = kind_of(d->d_name);
      if (kind == font_kind::none) continue;
      struct stat st;
      if (fstatat(dirfd(dir), d->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      files.emplace_back(d->d_name, kind);
    }
  } catch (...) {
    files.clear();
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  std::string path;
  for (const auto &f : files) {
    try {
      path = folder;
      if (path.back() != '/') path += '/';
      path += f.first;
    } catch (...) {
      break;
    }
    scan_font_file(ctx, list, path.c_str(), f.second);
  }
}

// Fills a new list from every font folder and sorts it by name; stable, so equal names
// keep the order of their folders, files and faces.
font_list *build_system_font_list(fz_context *ctx) {
  font_list *list = new (std::nothrow) font_list;
  if (!list) return nullptr;
  std::vector<std::string> folders;
  try {
    folders = system_font_folders();
  } catch (...) {
    folders.clear();
  }
  for (const std::string &folder : folders) extend_system_font_list(ctx, list, folder);
  if (list->count == 0) {
    ::fz_warn(ctx, "couldn't find any usable system fonts");
    free_font_list(list);
    return nullptr;
  }
  std::stable_sort(list->entries, list->entries + list->count,
                   [](const system_font_entry &a, const system_font_entry &b) {
                     return casecmp(a.face_name, b.face_name) < 0;
                   });
  return list;
}

// The published list, built first when there is none yet.
const font_list *ensure_system_font_list(fz_context *ctx) {
  font_list *list = g_list.load(std::memory_order_acquire);
  if (list) return list;
  freetype_lock(ctx);
  list = g_list.load(std::memory_order_acquire);
  if (!list) {
    list = build_system_font_list(ctx);
    // Contexts without lock functions may build at the same time: the first list
    // published is kept.
    font_list *none = nullptr;
    if (list && !g_list.compare_exchange_strong(none, list, std::memory_order_acq_rel)) {
      free_font_list(list);
      list = none;
    }
    if (list && !g_exit_handler) g_exit_handler = atexit(release_system_font_list) == 0;
  }
  freetype_unlock(ctx);
  return list;
}

// ---------------------------------------------------------------------------------------
// Lookups.

// Base-14 names and the installed faces searched in their place.
const char *const kBaseFontSubstitutes[][2] = {
    {"Courier", "CourierNewPSMT"},
    {"Courier-Bold", "CourierNewPS-BoldMT"},
    {"Courier-Oblique", "CourierNewPS-ItalicMT"},
    {"Courier-BoldOblique", "CourierNewPS-BoldItalicMT"},
    {"Helvetica", "ArialMT"},
    {"Helvetica-Bold", "Arial-BoldMT"},
    {"Helvetica-Oblique", "Arial-ItalicMT"},
    {"Helvetica-BoldOblique", "Arial-BoldItalicMT"},
    {"Times-Roman", "TimesNewRomanPSMT"},
    {"Times-Bold", "TimesNewRomanPS-BoldMT"},
    {"Times-Italic", "TimesNewRomanPS-ItalicMT"},
    {"Times-BoldItalic", "TimesNewRomanPS-BoldItalicMT"},
    {"Symbol", "SymbolMT"},
};

// The faces searched for a character collection when its font is not installed, by the
// engine's collection codes (CNS1, GB1, Japan1, Korea1): serif, sans-serif.
const char *const kCjkPicks[4][2] = {
    {"MingLiU", "DFKaiShu-SB-Estd-BF"},
    {"SimSun", "KaiTi"},
    {"MS-Mincho", "MS-Gothic"},
    {"Batang", "Gulim"},
};

// A binary search of the sorted list; the comparison forgives a ",Style" or "-Roman"
// tail, which the order of the list does not follow, so a miss is checked by one pass
// over the list with the same comparison.
const system_font_entry *search(const font_list *list, const char *name) {
  int lo = 0, hi = list->count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = system_font_name_cmp(name, list->entries[mid].face_name);
    if (c == 0) return &list->entries[mid];
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  for (int i = 0; i < list->count; i++)
    if (system_font_name_cmp(name, list->entries[i].face_name) == 0) return &list->entries[i];
  return nullptr;
}

bool font_name_has_suffix(const std::string &name, const char *suffix) {
  size_t n = strlen(suffix);
  return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// name with its first ',' made a '-'.
std::string comma_to_dash(std::string name) {
  size_t comma = name.find(',');
  if (comma != std::string::npos) name[comma] = '-';
  return name;
}

// The entry for a name as a document spells it, trying its spellings in turn.
const system_font_entry *find_entry(const font_list *list, const char *asked) {
  std::string name;
  for (const char *p = asked; *p; p++)
    if (*p != ' ') name += *p;
  const bool comma = name.find(',') != std::string::npos;
  const system_font_entry *e = nullptr;
  if (comma) {
    e = search(list, comma_to_dash(name).c_str());
  } else {
    for (const auto &row : kBaseFontSubstitutes)
      if (name == row[0]) e = search(list, row[1]);
  }
  if (!e) e = search(list, name.c_str());
  if (!e && !comma) {
    const char *suffix = font_name_has_suffix(name, "BoldItalic") ? "BoldItalic"
                         : font_name_has_suffix(name, "Bold")     ? "Bold"
                         : font_name_has_suffix(name, "Italic")   ? "Italic"
                                                                  : nullptr;
    if (suffix) {
      std::string split = name;
      split.insert(name.size() - strlen(suffix), 1, '-');
      e = search(list, split.c_str());
      if (!e) {
        split[name.size() - strlen(suffix)] = ',';
        e = search(list, split.c_str());
      }
    }
  }
  if (!e && !name.empty() && (unsigned char)name[0] >= 0x80) {
    // A Chinese name in code page 936: at most 127 UTF-16 units and 127 UTF-8 bytes.
    std::string utf8;
    if (kxp::cp936_to_utf8(name, &utf8) && kxp::utf8_to_utf16(utf8).size() < kNameSize && utf8.size() < kNameSize) {
      if (utf8.find(',') != std::string::npos) e = search(list, comma_to_dash(utf8).c_str());
      if (!e) e = search(list, utf8.c_str());
    }
  }
  return e;
}

}  // namespace

int system_font_name_cmp(const char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  if (la != lb) {
    const char *rest = la > lb ? a + lb : b + la;
    if (rest[0] == ',' || casecmp(rest, "-roman") == 0) return casecmp_n(a, b, std::min(la, lb));
  }
  return casecmp(a, b);
}

namespace {

// The folders named by KX_FONTS_DIR, or else the font folders of fontconfig's
// configuration. The configuration is only read: fontconfig's own scan of the folders
// (its font set, its caches) is never made.
std::vector<std::string> configured_font_folders() {
  std::vector<std::string> roots;
  if (const char *env = getenv("KX_FONTS_DIR")) {
    std::string all = env;
    size_t start = 0;
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      if (end > start) roots.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  } else if (FcConfig *config = FcInitLoadConfig()) {
    if (FcStrList *dirs = FcConfigGetFontDirs(config)) {
      while (FcChar8 *dir = FcStrListNext(dirs)) roots.push_back((const char *)dir);
      FcStrListDone(dirs);
    }
    FcConfigDestroy(config);
  }
  return roots;
}

// The names of the entries of an open folder that may be subfolders (folders, links and
// entries of unknown type; hidden ones left out), in byte order. Whether one is a folder
// is asked when the walk reaches it.
std::vector<std::string> subfolders(DIR *dir) {
  std::vector<std::string> names;
  while (struct dirent *d = readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    if (d->d_type != DT_DIR && d->d_type != DT_LNK && d->d_type != DT_UNKNOWN) continue;
    names.push_back(d->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> system_font_folders() {
  // Breadth first from the configured folders, as fontconfig walks them: the configured
  // folders in their order, then the subfolders of each folder in byte order. A folder
  // reached again (by a link, a repeated entry, a loop of links) is read only where it
  // was met first, so the walk ends whatever the links.
  std::vector<std::string> queue = configured_font_folders();
  std::vector<std::string> folders;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (size_t next = 0; next < queue.size(); next++) {
    const std::string folder = queue[next];
    // One stat per folder: it tells a folder from anything else and a folder met before.
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second)
      continue;
    folders.push_back(folder);
    DIR *dir = opendir(folder.c_str());
    if (!dir) continue;   // reported when its fonts are read
    std::vector<std::string> names;
    try {
      names = subfolders(dir);
    } catch (...) {
      closedir(dir);
      throw;
    }
    closedir(dir);
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string &name : names) queue.push_back(prefix + name);
  }
  return folders;
}

const system_font_entry *system_font_list(fz_context *ctx, int *count) {
  const font_list *list = ensure_system_font_list(ctx);
  if (count) *count = list ? list->count : 0;
  return list ? list->entries : nullptr;
}

void release_system_font_list() { free_font_list(g_list.exchange(nullptr, std::memory_order_acq_rel)); }

namespace {

// The font of a found entry, named with the name asked for; null when there is no list
// or no entry or the file cannot be loaded (each reported as the engine's error).
fz_font *load_found_font(fz_context *ctx, const font_list *list, const system_font_entry *entry, const char *name) {
  fz_font *font = nullptr;
  fz_var(font);
  fz_try(ctx) {
    if (!list) ::fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror: couldn't find any fonts");
    if (!entry) ::fz_throw(ctx, FZ_ERROR_GENERIC, "couldn't find system font '%s'", name);
    ::fz_warn(ctx, "loading non-embedded font '%s' from '%s'", name, entry->file_path);
    font = kx::new_document_font_from_file(ctx, nullptr, name, entry->file_path, entry->face_index,
                                           strcmp(entry->face_name, "DroidSansFallback") != 0);
  }
  fz_catch(ctx) { font = nullptr; }
  return font;
}

}  // namespace

const system_font_entry *find_system_font_entry(fz_context *ctx, const char *name) {
  const font_list *list = ensure_system_font_list(ctx);
  if (!list || !name) return nullptr;
  try {
    return find_entry(list, name);
  } catch (...) {
    return nullptr;
  }
}

fz_font *find_listed_system_font(fz_context *ctx, const char *name) {
  if (!name) name = "";
  const system_font_entry *entry = find_system_font_entry(ctx, name);
  return load_found_font(ctx, g_list.load(std::memory_order_acquire), entry, name);
}

fz_font *find_listed_cjk_font(fz_context *ctx, const char *name, int ordering, int serif) {
  if (fz_font *font = find_listed_system_font(ctx, name)) return font;
  if (ordering < FZ_ADOBE_CNS || ordering > FZ_ADOBE_KOREA) {
    report_error(ctx, serif ? "invalid serif ros" : "invalid sans-serif ros");
    return nullptr;
  }
  fz_font *font = find_listed_system_font(ctx, kCjkPicks[ordering][serif ? 0 : 1]);
  if (!font && ordering == FZ_ADOBE_GB && !serif) font = find_listed_system_font(ctx, "KaiTi_GB2312");
  return font;
}

}  // namespace kx
