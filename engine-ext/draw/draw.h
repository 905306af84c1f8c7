// Stage draw: the system's own drawing records and content-stream writer.
//
// May include: kx.h, docext.h, load/, fonts/. The stages in order: core, load, fonts,
// draw, annot, appearance, write (see kx.h). It comes before annot/ because the default
// appearances are written with its name and number writers (append_pdf_name,
// append_number) as the content streams are.
//
// Appearance routines record what they draw (paths, text, fills and strokes with their
// matrix, colour and opacity) into a drawing, and the appearance storage turns a drawing
// into the content stream of a form with write_drawing. The records keep every segment
// exactly as it was appended: nothing is merged, shortened or turned into another
// operator, so the stream says what the routine drew.
//
// The records are plain engine-style structures: made and dropped explicitly, grown with
// the engine's allocator (whose failures are engine exceptions), and safe to leave by an
// engine exception as long as the caller drops them in its fz_always.
//
// Numbers are written with the engine's "%g": the shortest form of the single-precision
// value, no exponent, no leading zero (.5, -.25, 1); NaN prints as 0 and infinities as the
// largest finite float, so geometry that can overflow must be guarded by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kx.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Windows code page 949 (Unified Hangul Code).

// The code page as a table indexed by UCS-2 code unit: the character's CP949 code, 0x3F
// ("?") where the code page has none (surrogate halves included). Codes below 0x100 are
// one byte, the others two bytes, high byte first. Generated at build time from glibc's
// iconv CP949.
extern const uint16_t unicode_to_cp949[65536];

// The CP949 bytes of a code point into out: returns 1 or 2. Code points outside
// 0..0xFFFF give "?".
int cp949_bytes(int ucs, unsigned char out[2]);

// ---------------------------------------------------------------------------------------
// Text in a font's own codes: the one rule for every piece of text the system writes
// (the content writer's runs, field values, button captions, free text).

// True for a simple (single-byte) font: one code per byte, its own width table.
bool pdf_font_is_simple(const pdf_font_desc *font);
// The character that starts at code unit i of UTF-16 text, and in *units how many code
// units it takes: a surrogate pair is one character (its code point), a lone surrogate one
// character of its own.
int utf16_char_at(const uint16_t *text, size_t len, size_t i, size_t *units);
// The code that shows a character (a code point) in a font, into out, high byte first: its
// length in bytes, or 0 when the font cannot show the character. A simple font takes the
// first code whose character it is in its encoding (a font without a code to Unicode table
// is read as Latin-1; the no-break space and the soft hyphen take a second code of the
// space or the hyphen where the encoding has one, WinAnsi 0xA0 and 0xAD). A Type0 font
// takes the codes of its CMap: CP949 for KSCms-UHC-H and KSC-EUC-H, UCS-2 for
// UniKS-UCS2-H, UTF-16 for UniKS-UTF16-H (each only where the CMap leads the code to a
// character identifier), and for Identity-H over an embedded program the identifier of
// the glyph the program's Unicode map gives; any other CMap shows nothing. An embedded
// program shows only the glyphs it holds. No font at all stands for the Korean CID font
// the content writer makes: CP949. A zero character is a zero code in every font.
int font_char_code(fz_context *ctx, const pdf_font_desc *font, int ucs, unsigned char out[4]);
// font_char_code, with the code of "?" for a character the font cannot show (nothing when
// it cannot show "?" either).
int font_char_bytes(fz_context *ctx, const pdf_font_desc *font, int ucs, unsigned char out[4]);
// Appends the bytes of len UTF-16 code units in a font (font_char_bytes of each character).
void append_font_text(fz_context *ctx, fz_buffer *buf, const pdf_font_desc *font, const uint16_t *text, size_t len);
// How many characters of len UTF-16 code units the font cannot show (control characters,
// below U+0020, are not counted).
size_t font_missing_chars(fz_context *ctx, const pdf_font_desc *font, const uint16_t *text, size_t len);
// The advance of bytes written in a font, in thousandths of the size: the bytes read as
// the font reads them (one code a byte in a simple font, the CMap's codes in a Type0
// font), each code's character identifier measured in the font's width table.
double font_text_advance(fz_context *ctx, pdf_font_desc *font, const unsigned char *bytes, size_t len);

// Appends bytes as a PDF literal string: "(", the bytes with a backslash before "(", ")"
// and "\", the escapes \n \r \t \b \f, a zero byte as \000, every other byte as it is, ")".
void append_pdf_string(fz_context *ctx, fz_buffer *buf, const unsigned char *bytes, size_t len);
// The same without the parentheses, for a string written in pieces.
void append_pdf_string_body(fz_context *ctx, fz_buffer *buf, const unsigned char *bytes, size_t len);

// A name (a font's resource name, a state) as PDF name syntax: "/" and the bytes, each
// byte that a name cannot hold as it is (white space and other controls, bytes above "~",
// "#" and the delimiters ( ) < > [ ] { } / %) written as "#" and two hex digits, so the
// name reads back as the same bytes: "Helv Bold" is written /Helv#20Bold. The one writer
// of font names in content streams and default appearances.
void append_pdf_name(fz_context *ctx, fz_buffer *buf, const char *name);
// The same as text into out, cut to size bytes with the terminating zero; returns the
// length of the whole text (without the zero), as snprintf does.
size_t format_pdf_name(char *out, size_t size, const char *name);

// A number as the system stores numbers: format_real of storable_number, so that a value
// of 2^31 or more never reads back as another (the engine reads content streams with the
// lexer it reads objects with).
void append_number(fz_context *ctx, fz_buffer *buf, double v);
// One operator line: every operand as append_number writes it, each followed by a space,
// then op and a line end. append_operator(ctx, buf, {0, 0, 10, 20}, "re") writes
// "0 0 10 20 re\n". The one writer of numbers in the appearances' hand-made streams.
void append_operator(fz_context *ctx, fz_buffer *buf, std::initializer_list<double> operands, const char *op);

// ---------------------------------------------------------------------------------------
// Paths: subpaths of moves, lines, curves and closes, kept exactly as appended.

struct draw_path;

draw_path *new_draw_path(fz_context *ctx);
void drop_draw_path(fz_context *ctx, draw_path *path);   // null is fine

void path_moveto(fz_context *ctx, draw_path *path, float x, float y);
// A line or curve needs a current point: on an empty path it only warns ("lineto with no
// current point", "curveto with no current point") and appends nothing.
void path_lineto(fz_context *ctx, draw_path *path, float x, float y);
void path_curveto(fz_context *ctx, draw_path *path, float x1, float y1, float x2, float y2, float x3, float y3);
// Closes the current subpath ("h"); the current point goes back to its start.
void path_closepath(fz_context *ctx, draw_path *path);
bool path_is_empty(const draw_path *path);
// The current point ((0, 0) on an empty path).
fz_point path_current_point(const draw_path *path);

// ---------------------------------------------------------------------------------------
// Text: glyphs of one font at positions of the caller's space.

struct draw_text_item {
  float x, y;   // the glyph's origin (the baseline), in the space the text is drawn in
  int gid;      // glyph index in the font's FreeType face
  int ucs;      // the character (a UCS-2 code unit for laid-out text)
};

struct draw_text {
  pdf_font_desc *font;     // one reference held; font->font is the engine font
  fz_matrix trm;           // text matrix without translation: [size 0 0 size 0 0]
  int wmode;               // 0 horizontal
  int len;
  int cap;
  draw_text_item *items;
};

draw_text *new_draw_text(fz_context *ctx, pdf_font_desc *font, fz_matrix trm, int wmode);
void drop_draw_text(fz_context *ctx, draw_text *text);   // null is fine
void text_add_item(fz_context *ctx, draw_text *text, float x, float y, int gid, int ucs);

// ---------------------------------------------------------------------------------------
// Stroke style. Caps: 0 butt, 1 round, 2 square; joins: 0 miter, 1 round, 2 bevel.

struct stroke_style {
  float linewidth;
  int start_cap;    // written as "J"
  int dash_cap;
  int end_cap;
  int linejoin;
  float miterlimit;
};

// The engine's default stroke state with the given width: butt caps, miter joins, limit 10.
stroke_style default_stroke_style(float linewidth);

// ---------------------------------------------------------------------------------------
// Drawings: what an appearance routine paints, in order.
//
// Each call records a copy of the path or text as it is at the call, with the matrix that
// maps it to the drawing's space (the page space, for annotation appearances), a colour of
// the context's device grey, RGB or CMYK space (1, 3 or 4 components; another space is an
// error) and an opacity.

struct drawing;

drawing *new_drawing(fz_context *ctx);
void drop_drawing(fz_context *ctx, drawing *list);   // null is fine

void drawing_fill_path(fz_context *ctx, drawing *list, const draw_path *path, int even_odd, fz_matrix ctm,
                       fz_colorspace *cs, const float *color, float alpha);
void drawing_stroke_path(fz_context *ctx, drawing *list, const draw_path *path, const stroke_style *stroke,
                         fz_matrix ctm, fz_colorspace *cs, const float *color, float alpha);
void drawing_fill_text(fz_context *ctx, drawing *list, const draw_text *text, fz_matrix ctm, fz_colorspace *cs,
                       const float *color, float alpha);

// ---------------------------------------------------------------------------------------
// The content-stream writer ("PDF-writing device").
//
// Appends the drawing, run under run_ctm, to buf as content-stream operators, one
// operator with its operands per line. It keeps the state it has written and writes only
// changes: the matrix ("cm", relative to the one in force, before "BT" and never inside a
// text object), fill and stroke colours ("g", "rg", "k" and "G", "RG", "K"; the first
// colour of each kind is always written), opacity ("/Alp%d gs" with a new ExtGState
// object under resources' ExtGState/Alp%d, /ca for fills and /CA for strokes, one per
// opacity and kind), the stroke style ("w", "J", "j", "M"), and for text "BT", "Tm",
// "/F%d size Tf" (when the font or the size changes), "Td" moves and "Tj" runs, "ET".
//
// Fonts are named F0, F1, ... in order of first use, under resources' Font/F%d. A font
// loaded from a /Type /Font dictionary of this document (its source object, see
// font_source) is referred to; any other font gets a new Korean Type0 font object built
// from the built-in CJK font (add_korean_font_object). Text is written in the codes of
// the resource's font (font_char_bytes; CP949 for the Korean font the writer makes). A
// run is the glyphs that follow each other at exactly their FreeType advances on one
// baseline; each run is one literal string and "Tj". Text of size 0 draws nothing.
void write_drawing(fz_context *ctx, pdf_document *doc, const drawing *list, fz_matrix run_ctm, pdf_obj *resources,
                   fz_buffer *buf);

}  // namespace kx
