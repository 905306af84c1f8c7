// Stage write: the document writer (a full rewrite), its object printer and the file
// output it writes to.
//
// May include: kx.h, docext.h, load/, fonts/, draw/, annot/, appearance/ (it needs load/
// only). The stages in order: core, load, fonts, draw, annot, appearance, write (see kx.h).
#pragma once

#include "kx.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// Document writer and object printer (writer.cpp, printer.cpp).
// What the writer is asked to do: it always writes the whole file, streams as they are
// stored.
struct write_options {
  int do_garbage = 1;          // >= 1: only objects reachable from the trailer are written
  int continue_on_error = 1;   // an object that cannot be written is written as null and counted
  int *errors = nullptr;
};

// Prints one object as the writer does (compact form, the string rules below, reals as
// format_real of their storable_number; integers as they are).
void pdf_print_obj(fz_context *ctx, fz_output *out, pdf_obj *obj);
// The three special string forms.
void fmt_raw_hex_text(fz_context *ctx, fz_output *out, pdf_obj *str);
void fmt_sign_contents_placeholder(fz_context *ctx, pdf_obj *str, fz_output *out);
void fmt_sign_byterange_placeholder(fz_context *ctx, pdf_obj *str, fz_output *out);

// Full rewrite of the document to path: garbage collection keeping object numbers,
// classic cross-reference table, streams copied raw, decrypted output (no /Encrypt).
void pdf_write_document(fz_context *ctx, pdf_document *doc, const char *path, const write_options &opts);
// The same to an already open output (the caller closes and drops it).
void pdf_write_document_to(fz_context *ctx, pdf_document *doc, fz_output *out, const write_options &opts);

// ---------------------------------------------------------------------------------------
// The file output (file_output.cpp).

// A new file at path (whatever stood there is removed, the file is made exclusively) as an
// output with a large buffer that counts its own bytes: asking for the position costs no
// system call. Closing the output flushes it; the file is closed when it is dropped.
fz_output *new_file_output(fz_context *ctx, const char *path);

}  // namespace kx
