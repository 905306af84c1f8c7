// The system's engine extensions over the stock MuPDF engine: the core that every stage
// shares.
//
// Everything here lives in namespace kx and keeps the system's names; inside kx the
// engine is always called with a leading "::". Engine errors raised here are engine
// exceptions (fz_throw); the document layer turns them into result codes.
//
// The engine extensions are laid out by stage, each stage a folder with its own header;
// includes run one way, a stage seeing only the core and the stages before it:
//
//   kx.h, docext.h   the core every stage shares (this folder: also docext.cpp, numbers.cpp)
//   load/            reading documents: files, objects, entry kinds, opening, page tree
//   fonts/           fonts, the system-font list, the Korean font writer
//   draw/            drawing records and the content-stream writer
//   annot/           page and annotation records, default appearances, text strings
//   appearance/      appearance synthesis, and the opener that installs its hook
//   write/           the document writer and its object printer
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstdint>

namespace kx {

// ---------------------------------------------------------------------------------------
// Per-document side record: what the engine's own records cannot hold.
// Created on first use, dropped with the document (kx::pdf_drop_document).
struct doc_ext;
doc_ext *find_doc_ext(pdf_document *doc);            // null when none was made
doc_ext &get_doc_ext(pdf_document *doc);             // makes one when missing
void drop_doc_ext(pdf_document *doc);

// Drops the engine document together with its side record.
void pdf_drop_document(fz_context *ctx, pdf_document *doc);

// The appearance hook: run for each annotation record while a page's records load, before
// anything of the annotation dictionary is read. Engine errors it raises drop the record.
// The side record holds each document's hook; the annotation loader runs it (annot/), the
// appearance stage provides it (appearance/).
struct pdf_annot;
typedef void pdf_appearance_hook(fz_context *ctx, pdf_document *doc, pdf_annot *annot);

// ---------------------------------------------------------------------------------------
// Numbers as the system stores them.
//
// The engine's lexer wraps the integer part of every number it reads at 2^31 (3000000000
// reads as -1294967296, 2147483648.0 as -2147483647, -2147483648.0 as 2147483648), so a
// number of that magnitude written to a file comes back as another. Every number the
// system computes and stores in an object (boxes, matrices, widths, opacities,
// coordinates) goes through storable_number before it is stored, and the printer writes
// every real through it: what a run stores is what the next run reads.

// The largest magnitude stored: the largest float below 2^31.
constexpr float STORABLE_LIMIT = 2147483520.0f;

// v as the system stores it: NaN as 0, -0 as 0, a magnitude beyond STORABLE_LIMIT as the
// limit with v's sign (so signs and order are kept).
inline float storable_number(double v) {
  if (v != v) return 0;
  if (v > STORABLE_LIMIT) return STORABLE_LIMIT;
  if (v < -STORABLE_LIMIT) return -STORABLE_LIMIT;
  float f = (float)v;
  return f == 0 ? 0 : f;   // a tiny negative value rounds to -0 as well
}
inline fz_rect storable_rect(fz_rect r) {
  return ::fz_make_rect(storable_number(r.x0), storable_number(r.y0), storable_number(r.x1), storable_number(r.y1));
}
inline fz_matrix storable_matrix(fz_matrix m) {
  return ::fz_make_matrix(storable_number(m.a), storable_number(m.b), storable_number(m.c), storable_number(m.d),
                        storable_number(m.e), storable_number(m.f));
}

// ---------------------------------------------------------------------------------------
// PDF syntax every writing stage shares (numbers.cpp).

// The engine's "%g" of a float (shortest form, no exponent, no leading zero, NaN as 0).
// out: REAL_TEXT_SIZE bytes; returns the text's length.
constexpr int REAL_TEXT_SIZE = 64;
int format_real(float f, char *out);

// True for a byte that a PDF name cannot hold as it is, written "#" and two hex digits:
// white space and other controls, bytes above "~", the escape "#" itself and the
// delimiters ( ) < > [ ] { } / %. The one rule of every name the system writes (the object
// printer's and the content streams').
constexpr bool name_byte_needs_escape(unsigned char c) {
  if (c < 0x21 || c > 0x7E) return true;
  switch (c) {
    case '#': case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// True for the engine's constant objects: null, the booleans and the names the engine
// knows (PDF_NAME). They are no containers, never indirect, and are told apart without
// a call into the engine.
inline bool is_engine_constant(pdf_obj *obj) { return (uintptr_t)obj < (uintptr_t)PDF_LIMIT; }

// True for a dictionary that is not a stream (the engine's pdf_is_dict is true for both).
inline bool pdf_is_plain_dict(fz_context *ctx, pdf_obj *obj) {
  return ::pdf_is_dict(ctx, obj) && !::pdf_is_stream(ctx, obj);
}

}  // namespace kx
