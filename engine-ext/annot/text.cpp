// PDF text strings as UTF-8 and UTF-16, form field types, small text utilities.
//
// A PDF text string is UTF-16BE when it starts with FE FF, UTF-16LE when it starts with
// FF FE (the mark is not part of the text), and PDFDocEncoding otherwise. PDFDocEncoded
// control characters other than tab, line feed and carriage return become spaces, one
// for one, so the text keeps its length; UTF-16 text is taken as it is, control
// characters included. A surrogate without its partner becomes U+FFFD in UTF-8 output.
#include <cstdio>

#include "annot/annot.h"

namespace kx {

namespace {

enum text_form { TEXT_PDFDOC, TEXT_UTF16BE, TEXT_UTF16LE };

struct text_bytes {
  const unsigned char *data;
  size_t len;
  text_form form;
  size_t start;   // first byte of the text proper (after the mark)
};

text_bytes classify(const unsigned char *data, size_t len) {
  text_bytes t{data, len, TEXT_PDFDOC, 0};
  if (len >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    t.form = TEXT_UTF16BE;
    t.start = 2;
  } else if (len >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    t.form = TEXT_UTF16LE;
    t.start = 2;
  }
  return t;
}

// One PDFDocEncoded byte as a code point, with the control-character rule applied.
int pdfdoc_char(unsigned char byte) {
  int c = fz_unicode_from_pdf_doc_encoding[byte];
  if (c >= 1 && c <= 31 && c != 9 && c != 10 && c != 13)
    c = 32;
  return c;
}

// The 16-bit unit at byte offset i of UTF-16 text (i + 1 < len).
int utf16_unit(const text_bytes &t, size_t i) {
  if (t.form == TEXT_UTF16BE)
    return t.data[i] << 8 | t.data[i + 1];
  return t.data[i] | t.data[i + 1] << 8;
}

// Walks the code points of the text; a trailing odd byte of UTF-16 text is ignored and
// a surrogate that is not part of a pair becomes U+FFFD.
template <typename Fn>
void for_each_code_point(const text_bytes &t, Fn fn) {
  if (t.form == TEXT_PDFDOC) {
    for (size_t i = 0; i < t.len; i++)
      fn(pdfdoc_char(t.data[i]));
    return;
  }
  size_t i = t.start;
  while (i + 1 < t.len) {
    int c = utf16_unit(t, i);
    i += 2;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.len) {
      int low = utf16_unit(t, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    fn(c);
  }
}

// Writes the text as 16-bit units plus a terminating zero; returns the number of units
// before the terminator. dst has room for len + 1 units (len >= units of any form).
size_t write_ucs2(const text_bytes &t, uint16_t *dst) {
  size_t n = 0;
  if (t.form == TEXT_PDFDOC) {
    for (size_t i = 0; i < t.len; i++)
      dst[n++] = (uint16_t)pdfdoc_char(t.data[i]);
  } else {
    for (size_t i = t.start; i + 1 < t.len; i += 2)
      dst[n++] = (uint16_t)utf16_unit(t, i);
  }
  dst[n] = 0;
  return n;
}

text_bytes string_bytes(fz_context *ctx, pdf_obj *src) {
  // Anything but a string reads as the empty string.
  const unsigned char *data = (const unsigned char *)::pdf_to_str_buf(ctx, src);
  size_t len = ::pdf_to_str_len(ctx, src);
  return classify(data, len);
}

char *utf8_from_bytes(fz_context *ctx, const unsigned char *data, size_t len) {
  text_bytes t = classify(data, len);
  size_t size = 1;
  for_each_code_point(t, [&](int c) { size += (size_t)::fz_runelen(c); });
  char *out = (char *)::fz_malloc(ctx, size);
  char *p = out;
  for_each_code_point(t, [&](int c) { p += ::fz_runetochar(p, c); });
  *p = 0;
  return out;
}

}  // namespace

char *pdf_to_utf8(fz_context *ctx, pdf_obj *src) {
  if (::pdf_is_string(ctx, src)) {
    return utf8_from_bytes(ctx, (const unsigned char *)::pdf_to_str_buf(ctx, src),
                           ::pdf_to_str_len(ctx, src));
  }
  if (!::pdf_is_stream(ctx, src))
    return utf8_from_bytes(ctx, nullptr, 0);

  // A stream holds the text as its decoded contents.
  fz_buffer *contents = ::pdf_load_stream(ctx, src);
  char *out = nullptr;
  fz_var(out);
  fz_try(ctx) {
    unsigned char *data = nullptr;
    size_t len = ::fz_buffer_storage(ctx, contents, &data);
    out = utf8_from_bytes(ctx, data, len);
  }
  fz_always(ctx)
    ::fz_drop_buffer(ctx, contents);
  fz_catch(ctx)
    ::fz_rethrow(ctx);
  return out;
}

uint16_t *pdf_to_ucs2(fz_context *ctx, pdf_obj *src) {
  size_t len = 0;
  return pdf_to_ucs2(ctx, src, &len);
}

uint16_t *pdf_to_ucs2(fz_context *ctx, pdf_obj *src, size_t *len) {
  text_bytes t = string_bytes(ctx, src);
  uint16_t *out = fz_malloc_array(ctx, t.len + 1, uint16_t);
  *len = write_ucs2(t, out);
  return out;
}

void pdf_to_ucs2_buf(fz_context *ctx, uint16_t *buffer, pdf_obj *src) {
  write_ucs2(string_bytes(ctx, src), buffer);
}

// ---------------------------------------------------------------------------------------

void pdf_set_field_type(fz_context *ctx, pdf_document *doc, pdf_obj *obj, int type) {
  (void)doc;
  pdf_obj *ft = nullptr;
  unsigned clear = 0, set = 0;
  switch (type) {
    case PDF_WIDGET_TYPE_PUSHBUTTON:
      ft = PDF_NAME(Btn);
      set = PDF_BTN_FIELD_IS_PUSHBUTTON;
      break;
    case PDF_WIDGET_TYPE_CHECKBOX:
      ft = PDF_NAME(Btn);
      clear = PDF_BTN_FIELD_IS_PUSHBUTTON | PDF_BTN_FIELD_IS_RADIO;
      break;
    case PDF_WIDGET_TYPE_RADIOBUTTON:
      ft = PDF_NAME(Btn);
      clear = PDF_BTN_FIELD_IS_PUSHBUTTON;
      set = PDF_BTN_FIELD_IS_RADIO;
      break;
    case PDF_WIDGET_TYPE_TEXT: ft = PDF_NAME(Tx); break;
    case PDF_WIDGET_TYPE_LISTBOX: ft = PDF_NAME(Ch); clear = PDF_CH_FIELD_IS_COMBO; break;
    case PDF_WIDGET_TYPE_COMBOBOX: ft = PDF_NAME(Ch); set = PDF_CH_FIELD_IS_COMBO; break;
    case PDF_WIDGET_TYPE_SIGNATURE: ft = PDF_NAME(Sig); break;
    default: return;
  }
  ::pdf_dict_put(ctx, obj, PDF_NAME(FT), ft);
  if (clear || set) {
    unsigned flags = (unsigned)rounded_int(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Ff)));
    flags = (flags & ~clear) | set;
    ::pdf_dict_put_int(ctx, obj, PDF_NAME(Ff), (int)flags);
  }
}

// ---------------------------------------------------------------------------------------

int ucs2_length(const uint16_t *text) {
  int n = 0;
  if (text)
    while (text[n]) n++;
  return n;
}

int ucs2_length(const char16_t *text) {
  int n = 0;
  if (text)
    while (text[n]) n++;
  return n;
}

char *int_to_text(int value, char *buffer) {
  std::snprintf(buffer, 12, "%d", value);
  return buffer;
}

}  // namespace kx
