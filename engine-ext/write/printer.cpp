// The object printer of the document writer: the engine's compact ("tight") layout, with
// three special forms for string objects (raw hex text and the two signature
// placeholders). Printing is iterative, so deeply nested arrays and dictionaries cannot
// exhaust the native stack.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "write/write.h"

namespace kx {
namespace {

const char HEX[] = "0123456789ABCDEF";

const char MARK_RAW_HEX[] = "<FEFF";
const char MARK_SIGN_CONTENTS[] = "VarnelSignContents";
const char MARK_SIGN_BYTERANGE[] = "VarnelSignByteRange";

constexpr int SIGN_CONTENTS_DIGITS = 5120;    // a hex string of 2,560 zero bytes
constexpr int SIGN_BYTERANGE_ROOM = 64;       // spaces between the brackets

// Character classes, looked up per byte while printing.
enum : unsigned char { CHAR_DELIM = 1, CHAR_WHITE = 2, CHAR_NAME_ESCAPE = 4 };

struct char_classes {
  unsigned char of[256];
  constexpr char_classes() : of() {
    for (int c = 0; c < 256; c++) {
      bool delim = c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
                   c == '/' || c == '%';
      bool white = c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
      bool escape = name_byte_needs_escape((unsigned char)c);
      of[c] = (unsigned char)((delim ? CHAR_DELIM : 0) | (white ? CHAR_WHITE : 0) | (escape ? CHAR_NAME_ESCAPE : 0));
    }
  }
};
constexpr char_classes CHARS;

inline bool is_delim(int c) { return CHARS.of[(unsigned char)c] & CHAR_DELIM; }

bool is_hex_digit(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// One open array or dictionary while printing; for a dictionary, pos counts keys and
// values alike (2 * entries).
struct frame {
  pdf_obj *obj;
  int pos;
  int end;
  bool dict;
};

constexpr int INLINE_FRAMES = 32;

// Output is gathered in a buffer of the printer's own and handed on in blocks. Plain data
// only: an engine error may unwind through it.
struct printer {
  fz_context *ctx;
  fz_output *out;
  size_t len;
  int last;            // last byte produced, for the separator rule
  bool sep;            // a token ended: the next one may need a space before it
  const int *ref_gen;  // the writer's generations by object number (-1: as referenced), or null
  int ref_len;
  frame *frames;       // inline_frames, or a heap block once nesting gets deep
  int depth;
  int cap;
  frame inline_frames[INLINE_FRAMES];
  unsigned char buf[4096];
};

void init(printer &p, fz_context *ctx, fz_output *out) {
  p.ctx = ctx;
  p.out = out;
  p.len = 0;
  p.last = 0;
  p.sep = false;
  p.ref_gen = nullptr;
  p.ref_len = 0;
  p.frames = p.inline_frames;
  p.depth = 0;
  p.cap = INLINE_FRAMES;
}

void flush(printer &p) {
  if (p.len) {
    size_t n = p.len;
    p.len = 0;
    ::fz_write_data(p.ctx, p.out, p.buf, n);
  }
}

void release(printer &p) {
  if (p.frames != p.inline_frames) ::fz_free(p.ctx, p.frames);
  p.frames = p.inline_frames;
  p.cap = INLINE_FRAMES;
}

inline void emit(printer &p, int c) {
  if (p.len == sizeof p.buf) flush(p);
  p.buf[p.len++] = (unsigned char)c;
  p.last = c;
}

// Appends n bytes (n > 0) at once.
void emit_bytes(printer &p, const unsigned char *s, size_t n) {
  if (sizeof p.buf - p.len < n) {
    flush(p);
    if (n > sizeof p.buf) {
      ::fz_write_data(p.ctx, p.out, s, n);
      p.last = s[n - 1];
      return;
    }
  }
  unsigned char *to = p.buf + p.len;
  if (n <= 16) {
    // Tokens are mostly short: a plain loop beats a call.
    for (size_t i = 0; i < n; i++) to[i] = s[i];
  } else {
    memcpy(to, s, n);
  }
  p.len += n;
  p.last = s[n - 1];
}

// Writes the decimal digits of u backwards, ending at end; returns the first digit.
inline char *digits_before(char *end, uint64_t u) {
  do {
    *--end = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  return end;
}

// Starts a token: a space goes in front only where two tokens would otherwise run together.
inline void begin(printer &p, int c) {
  if (p.sep && !is_delim(p.last) && !is_delim(c)) emit(p, ' ');
  p.sep = false;
}

void emit_text(printer &p, const char *s) {
  if (!*s) return;
  begin(p, (unsigned char)*s);
  while (*s) emit(p, (unsigned char)*s++);
}

void emit_octal(printer &p, int c) {
  emit(p, '\\');
  emit(p, '0' + ((c >> 6) & 7));
  emit(p, '0' + ((c >> 3) & 7));
  emit(p, '0' + (c & 7));
}

// The escape of a byte inside a string's text, or 0 when it needs none.
int short_escape(int c) {
  switch (c) {
  case '\n': return 'n';
  case '\r': return 'r';
  case '\t': return 't';
  case '\b': return 'b';
  case '\f': return 'f';
  case '(': return '(';
  case ')': return ')';
  default: return 0;
  }
}

// One byte of a string's text: a backslash and the escape e when there is one, else the
// byte as it is when printable, else its octal escape.
void emit_string_byte(printer &p, int c, int e) {
  if (e) {
    emit(p, '\\');
    emit(p, e);
  } else if (c >= 0x20 && c <= 0x7E) {
    emit(p, c);
  } else {
    emit_octal(p, c);
  }
}

// ---- the three special string forms -----------------------------------------------------

void raw_hex_text(printer &p, const unsigned char *s, size_t n) {
  if (n == 0) return;
  begin(p, short_escape(s[0]) || s[0] < 0x20 || s[0] > 0x7E ? '\\' : s[0]);
  for (size_t i = 0; i < n; i++) emit_string_byte(p, s[i], short_escape(s[i]));
}

void sign_contents_placeholder(printer &p) {
  begin(p, '<');
  emit(p, '<');
  for (int i = 0; i < SIGN_CONTENTS_DIGITS; i++) emit(p, '0');
  emit(p, '>');
}

void sign_byterange_placeholder(printer &p) {
  begin(p, '[');
  emit(p, '[');
  for (int i = 0; i < SIGN_BYTERANGE_ROOM; i++) emit(p, ' ');
  emit(p, ']');
}

// ---- strings ----------------------------------------------------------------------------

bool contains(const unsigned char *s, size_t n, const char *marker) {
  size_t m = strlen(marker);
  if (n < m) return false;
  const unsigned char first = (unsigned char)marker[0];
  for (size_t i = 0; i + m <= n; i++)
    if (s[i] == first && memcmp(s + i, marker, m) == 0) return true;
  return false;
}

// True when the whole string is the text of one hex string: "<", hex digits and spaces, ">".
bool is_hex_string_text(const unsigned char *s, size_t n) {
  if (n < 2 || s[0] != '<' || s[n - 1] != '>') return false;
  for (size_t i = 1; i + 1 < n; i++)
    if (!is_hex_digit(s[i]) && s[i] != ' ') return false;
  return true;
}

size_t literal_cost(int c) {
  if (c == '\\' || short_escape(c)) return 2;
  if (c < 0x20 || c > 0x7E) return 4;
  return 1;
}

// The engine's own string forms: literal in parentheses, or hex when that is shorter.
void ordinary_string(printer &p, const unsigned char *s, size_t n) {
  size_t literal = 2;
  for (size_t i = 0; i < n; i++) literal += literal_cost(s[i]);
  size_t hex = 2 + 2 * n;
  if (literal <= hex) {
    begin(p, '(');
    emit(p, '(');
    for (size_t i = 0; i < n; i++) emit_string_byte(p, s[i], s[i] == '\\' ? '\\' : short_escape(s[i]));
    emit(p, ')');
  } else {
    begin(p, '<');
    emit(p, '<');
    for (size_t i = 0; i < n; i++) {
      emit(p, HEX[s[i] >> 4]);
      emit(p, HEX[s[i] & 15]);
    }
    emit(p, '>');
  }
}

void print_string(printer &p, pdf_obj *obj) {
  const unsigned char *s = (const unsigned char *)::pdf_to_str_buf(p.ctx, obj);
  size_t n = ::pdf_to_str_len(p.ctx, obj);
  // The markers count only before the first zero byte; the first one found decides.
  const void *zero = memchr(s, 0, n);
  size_t text = zero ? (size_t)((const unsigned char *)zero - s) : n;
  if (contains(s, text, MARK_RAW_HEX)) {
    // Only a string that is, as a whole, the text of a hex string is written as syntax;
    // any other keeps the ordinary form so that no invalid syntax reaches the file.
    if (is_hex_string_text(s, n))
      raw_hex_text(p, s, n);
    else
      ordinary_string(p, s, n);
  } else if (contains(s, text, MARK_SIGN_CONTENTS)) {
    sign_contents_placeholder(p);
  } else if (contains(s, text, MARK_SIGN_BYTERANGE)) {
    sign_byterange_placeholder(p);
  } else {
    ordinary_string(p, s, n);
  }
}

// ---- scalars ----------------------------------------------------------------------------

void print_name(printer &p, const char *name) {
  begin(p, '/');
  emit(p, '/');
  // The empty name is the slash alone: a regular character after it would continue it
  // ("/" and "null" must not become "/null"), so it counts as no delimiter for the
  // separator rule.
  if (!*name) p.last = 0;
  const unsigned char *plain = (const unsigned char *)name;
  size_t n = 0;
  while (plain[n] && !(CHARS.of[plain[n]] & CHAR_NAME_ESCAPE)) n++;
  if (!plain[n]) {
    // Nothing to escape, the common case: the name as it is.
    if (n) emit_bytes(p, plain, n);
    return;
  }
  for (const unsigned char *s = plain; *s; s++) {
    int c = *s;
    if (CHARS.of[c] & CHAR_NAME_ESCAPE) {
      emit(p, '#');
      emit(p, HEX[c >> 4]);
      emit(p, HEX[c & 15]);
    } else {
      emit(p, c);
    }
  }
}

// The names the engine knows are its constants (PDF_NAME), below PDF_LIMIT: their text,
// its length and whether it prints as it is are looked up once for the process.
struct constant_name {
  const char *text;
  size_t len;
  bool plain;   // nothing in it is written as #xx
};

const constant_name *constant_names(fz_context *ctx) {
  static const std::vector<constant_name> names = [ctx] {
    std::vector<constant_name> table(PDF_ENUM_LIMIT);
    for (int i = PDF_ENUM_FALSE + 1; i < PDF_ENUM_LIMIT; i++) {
      constant_name &c = table[(size_t)i];
      c.text = ::pdf_to_name(ctx, (pdf_obj *)(intptr_t)i);
      c.len = strlen(c.text);
      c.plain = c.len > 0;
      for (size_t k = 0; k < c.len; k++)
        if (CHARS.of[(unsigned char)c.text[k]] & CHAR_NAME_ESCAPE) c.plain = false;
    }
    return table;
  }();
  return names.data();
}

// A name object (a key, say): the engine's constant names from the table, others by text.
void print_name_obj(printer &p, pdf_obj *name) {
  if (is_engine_constant(name) && name > PDF_FALSE) {
    const constant_name &c = constant_names(p.ctx)[(intptr_t)name];
    if (c.plain) {
      begin(p, '/');
      emit(p, '/');
      emit_bytes(p, (const unsigned char *)c.text, c.len);
      return;
    }
  }
  print_name(p, ::pdf_to_name(p.ctx, name));
}

void print_int(printer &p, int64_t v) {
  char text[24];
  char *end = text + sizeof text;
  char *s = digits_before(end, v < 0 ? 0 - (uint64_t)v : (uint64_t)v);
  if (v < 0) *--s = '-';
  begin(p, (unsigned char)*s);
  emit_bytes(p, (const unsigned char *)s, (size_t)(end - s));
}

void print_real(printer &p, float v) {
  // The engine's "%g" (see format_real) of the value as the system stores it: a real of
  // 2^31 or more would read back as another number (the engine's lexer wraps its integer
  // part), and -0 as the integer 0, so the printer writes what reads back the same.
  char buf[REAL_TEXT_SIZE];
  int n = format_real(storable_number(v), buf);
  begin(p, (unsigned char)buf[0]);
  emit_bytes(p, (const unsigned char *)buf, (size_t)n);
}

// "num gen R": three tokens, one space between each.
void print_ref(printer &p, pdf_obj *obj) {
  int num = ::pdf_to_num(p.ctx, obj);
  int gen = ::pdf_to_gen(p.ctx, obj);
  if (p.ref_gen && num >= 0 && num < p.ref_len && p.ref_gen[num] >= 0) gen = p.ref_gen[num];
  char text[48];
  char *end = text + sizeof text;
  char *s = end;
  *--s = 'R';
  *--s = ' ';
  s = digits_before(s, gen < 0 ? 0 - (uint64_t)(int64_t)gen : (uint64_t)gen);
  if (gen < 0) *--s = '-';
  *--s = ' ';
  s = digits_before(s, num < 0 ? 0 - (uint64_t)(int64_t)num : (uint64_t)num);
  if (num < 0) *--s = '-';
  begin(p, (unsigned char)*s);
  emit_bytes(p, (const unsigned char *)s, (size_t)(end - s));
}

// ---- nesting ----------------------------------------------------------------------------

void push_frame(printer &p, pdf_obj *obj, bool dict) {
  if (p.depth == p.cap) {
    int cap = p.cap * 2;
    frame *grown = (frame *)::fz_malloc(p.ctx, (size_t)cap * sizeof(frame));
    memcpy(grown, p.frames, (size_t)p.depth * sizeof(frame));
    if (p.frames != p.inline_frames) ::fz_free(p.ctx, p.frames);
    p.frames = grown;
    p.cap = cap;
  }
  frame &f = p.frames[p.depth++];
  f.obj = obj;
  f.pos = 0;
  f.end = dict ? 2 * ::pdf_dict_len(p.ctx, obj) : ::pdf_array_len(p.ctx, obj);
  f.dict = dict;
}

// Prints a scalar, or opens an array or dictionary (its contents follow from the frames).
void print_item(printer &p, pdf_obj *obj) {
  fz_context *ctx = p.ctx;
  // The engine's constants (null, the booleans, the names it knows) first: they are told
  // apart without asking the engine. Then references, as the other tests resolve them.
  // The kinds are exclusive; the common ones are asked first.
  if (is_engine_constant(obj)) {
    if (obj == PDF_TRUE)
      emit_text(p, "true");
    else if (obj == PDF_FALSE)
      emit_text(p, "false");
    else if (!obj || obj == PDF_NULL)
      emit_text(p, "null");
    else
      print_name_obj(p, obj);
  } else if (::pdf_is_indirect(ctx, obj)) {
    print_ref(p, obj);
  } else if (::pdf_is_int(ctx, obj)) {
    print_int(p, ::pdf_to_int64(ctx, obj));
  } else if (::pdf_is_real(ctx, obj)) {
    print_real(p, ::pdf_to_real(ctx, obj));
  } else if (::pdf_is_string(ctx, obj)) {
    print_string(p, obj);
  } else if (::pdf_is_name(ctx, obj)) {
    print_name(p, ::pdf_to_name(ctx, obj));
  } else if (::pdf_is_array(ctx, obj)) {
    begin(p, '[');
    emit(p, '[');
    push_frame(p, obj, false);
    return;
  } else if (::pdf_is_dict(ctx, obj)) {
    begin(p, '<');
    emit(p, '<');
    emit(p, '<');
    push_frame(p, obj, true);
    return;
  } else {
    emit_text(p, "null");
  }
  p.sep = true;
}

void print_tree(printer &p, pdf_obj *root) {
  print_item(p, root);
  while (p.depth > 0) {
    frame &f = p.frames[p.depth - 1];
    if (f.pos >= f.end) {
      if (f.dict) {
        emit(p, '>');
        emit(p, '>');
      } else {
        emit(p, ']');
      }
      p.depth--;
      p.sep = true;
      continue;
    }
    int i = f.pos++;
    pdf_obj *child;
    if (f.dict && !(i & 1)) {
      // A key is always a name.
      print_name_obj(p, ::pdf_dict_get_key(p.ctx, f.obj, i / 2));
      p.sep = true;
      continue;
    }
    if (f.dict)
      child = ::pdf_dict_get_val(p.ctx, f.obj, i / 2);
    else
      child = ::pdf_array_get(p.ctx, f.obj, i);
    print_item(p, child);   // may push a frame: f is not used after this
  }
}

enum class form { object, raw_hex, sign_contents, sign_byterange };

void run_printer(fz_context *ctx, fz_output *out, pdf_obj *obj, form what, const int *ref_gen = nullptr,
                 int ref_len = 0) {
  printer p;
  fz_var(p);
  init(p, ctx, out);
  p.ref_gen = ref_gen;
  p.ref_len = ref_len;
  fz_try(ctx) {
    switch (what) {
    case form::object:
      print_tree(p, obj);
      break;
    case form::raw_hex:
      if (::pdf_is_string(ctx, obj))
        raw_hex_text(p, (const unsigned char *)::pdf_to_str_buf(ctx, obj), ::pdf_to_str_len(ctx, obj));
      break;
    case form::sign_contents:
      sign_contents_placeholder(p);
      break;
    case form::sign_byterange:
      sign_byterange_placeholder(p);
      break;
    }
    flush(p);
  }
  fz_always(ctx) release(p);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

}  // namespace

void pdf_print_obj(fz_context *ctx, fz_output *out, pdf_obj *obj) { run_printer(ctx, out, obj, form::object); }

// The writer's entry (declared in writer.cpp): a reference carries the generation its
// object is written with.
struct object_printer {
  printer p;
};

object_printer *new_object_printer(fz_context *ctx, const int *ref_gen, int ref_len) {
  object_printer *op = fz_malloc_struct(ctx, object_printer);
  init(op->p, ctx, nullptr);
  op->p.ref_gen = ref_gen;
  op->p.ref_len = ref_len;
  return op;
}

void print_object(object_printer *op, fz_output *out, pdf_obj *obj) {
  printer &p = op->p;
  // Whatever an earlier failure left behind is forgotten; the nesting room stays.
  p.out = out;
  p.len = 0;
  p.last = 0;
  p.sep = false;
  p.depth = 0;
  print_tree(p, obj);
  flush(p);
}

void drop_object_printer(fz_context *ctx, object_printer *op) {
  if (!op) return;
  release(op->p);
  ::fz_free(ctx, op);
}

void fmt_raw_hex_text(fz_context *ctx, fz_output *out, pdf_obj *str) { run_printer(ctx, out, str, form::raw_hex); }

void fmt_sign_contents_placeholder(fz_context *ctx, pdf_obj *str, fz_output *out) {
  run_printer(ctx, out, str, form::sign_contents);
}

void fmt_sign_byterange_placeholder(fz_context *ctx, pdf_obj *str, fz_output *out) {
  run_printer(ctx, out, str, form::sign_byterange);
}

}  // namespace kx
