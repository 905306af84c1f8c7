// Appearance storage: a drawing in page space becomes a form XObject under /AP, and /Rect
// the drawing's box in user space.
//
// Every appearance form of the system, annotations' and widgets' alike, is made and reused
// here (the engine's own form maker writes no /Resources, /FormType or /ProcSet and
// bypasses the system's entry kinds). A form is reused only when /AP already refers to a
// form stream object of the document; anything else that /AP or /AP /N names (a page's
// content stream, a font file, a dictionary shared with other objects) is left as it is
// and a new form is made, so storing an appearance changes no object beside the
// annotation's own.
#include <cmath>

#include "appearance/appearance.h"
#include "docext.h"
#include "load/load.h"

namespace kx {

namespace {

// The inverse of the annotation's page matrix; throws when there is none (a page with
// /UserUnit 0, say), before anything is written.
fz_matrix inverse_page_matrix(fz_context *ctx, pdf_annot *annot) {
  fz_matrix ctm = annot->page ? annot->page->ctm : fz_identity;
  fz_matrix inv;
  if (::fz_try_invert_matrix(&inv, ctm) || !std::isfinite(inv.a) || !std::isfinite(inv.b) || !std::isfinite(inv.c) ||
      !std::isfinite(inv.d) || !std::isfinite(inv.e) || !std::isfinite(inv.f))
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "page matrix cannot be inverted");
  return inv;
}

// A fresh /Resources << /ProcSet [/PDF /Text] >> in dict.
void put_fresh_resources(fz_context *ctx, pdf_obj *dict) {
  pdf_obj *res = ::pdf_dict_put_dict(ctx, dict, PDF_NAME(Resources), 2);
  pdf_obj *procset = ::pdf_dict_put_array(ctx, res, PDF_NAME(ProcSet), 2);
  ::pdf_array_push(ctx, procset, PDF_NAME(PDF));
  ::pdf_array_push(ctx, procset, PDF_NAME(Text));
}

// The annotation's /AP as a plain dictionary of its own: a direct dictionary stays; an
// indirect one is replaced by a direct copy of its entries; anything else (a stream, a
// number, nothing) by a new empty dictionary. Borrowed from the annotation.
pdf_obj *own_appearance_dict(fz_context *ctx, pdf_document *doc, pdf_obj *annot) {
  pdf_obj *ap = ::pdf_dict_get(ctx, annot, PDF_NAME(AP));
  if (ap && !::pdf_is_indirect(ctx, ap) && ::pdf_is_dict(ctx, ap)) return ap;
  bool copy = ::pdf_is_dict(ctx, ap) && !::pdf_is_stream(ctx, ap);
  pdf_obj *fresh = copy ? ::pdf_copy_dict(ctx, ap) : ::pdf_new_dict(ctx, doc, 2);
  ::pdf_dict_put_drop(ctx, annot, PDF_NAME(AP), fresh);
  return fresh;
}

// Draws into a reused form: taken into the incremental section, new box and identity
// matrix, fresh resources, and the drawing, run under inv, as its whole content (stored
// uncompressed: no filters).
void redraw_form(fz_context *ctx, pdf_document *doc, pdf_obj *form, fz_rect bbox, const drawing *list,
                 fz_matrix inv) {
  kx::pdf_xref_ensure_incremental_object(ctx, doc, ::pdf_to_num(ctx, form));
  ::pdf_dict_put_rect(ctx, form, PDF_NAME(BBox), bbox);
  ::pdf_dict_put_matrix(ctx, form, PDF_NAME(Matrix), fz_identity);
  put_fresh_resources(ctx, form);
  fz_buffer *buf = ::fz_new_buffer(ctx, 256);
  fz_try(ctx) {
    kx::write_drawing(ctx, doc, list, inv, ::pdf_dict_get(ctx, form, PDF_NAME(Resources)), buf);
    replace_form_content(ctx, doc, form, buf);
  }
  fz_always(ctx) ::fz_drop_buffer(ctx, buf);
  fz_catch(ctx) ::fz_rethrow(ctx);
}

// Stores the drawing under /AP /<key>; with share, a form made anew is also /AP /D. The
// box in user space is rect mapped back from page space and becomes /Rect, or, with
// keep_rect, the annotation's /Rect as it stands (an array is left untouched).
void store_appearance(fz_context *ctx, pdf_document *doc, pdf_annot *annot, fz_rect rect, const drawing *list,
                      pdf_obj *key, bool share, bool keep_rect = false) {
  fz_matrix inv = inverse_page_matrix(ctx, annot);
  pdf_obj *obj = annot->obj;
  pdf_obj *stands = ::pdf_dict_get(ctx, obj, PDF_NAME(Rect));
  fz_rect user = kx::storable_rect(keep_rect ? kx::pdf_rect_from_obj(ctx, stands) : kx::transform_box(rect, inv));
  if (!keep_rect || !::pdf_is_array(ctx, stands)) ::pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), user);

  pdf_obj *ap = own_appearance_dict(ctx, doc, obj);
  pdf_obj *form = ::pdf_dict_get(ctx, ap, key);
  if (is_reusable_form(ctx, doc, form)) {
    redraw_form(ctx, doc, form, user, list, inv);
  } else {
    form = new_appearance_form(ctx, doc, user, fz_identity, list, inv);
    fz_try(ctx) {
      ::pdf_dict_put(ctx, ap, key, form);
      if (share) ::pdf_dict_put_drop(ctx, ap, PDF_NAME(D), ::pdf_new_indirect(ctx, doc, ::pdf_to_num(ctx, form), 0));
    }
    fz_always(ctx) ::pdf_drop_obj(ctx, form);
    fz_catch(ctx) ::fz_rethrow(ctx);
  }

  annot->ap_iteration++;
  if (doc_ext *ext = find_doc_ext(doc)) ext->modified = true;
  annot->rect = kx::pdf_rect_from_obj(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
  annot->pagerect = kx::transform_box(annot->rect, annot->page ? annot->page->ctm : fz_identity);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Forms.

pdf_obj *new_appearance_form(fz_context *ctx, pdf_document *doc, fz_rect bbox, fz_matrix matrix, const drawing *list,
                             fz_matrix run_ctm) {
  bbox = kx::storable_rect(bbox);
  matrix = kx::storable_matrix(matrix);
  pdf_obj *dict = ::pdf_new_dict(ctx, doc, 7);
  pdf_obj *ref = nullptr;
  fz_buffer *buf = nullptr;
  fz_var(ref);
  fz_var(buf);
  fz_try(ctx) {
    if (list) {
      // A drawing's form has its keys in the order of their names.
      ::pdf_dict_put_rect(ctx, dict, PDF_NAME(BBox), bbox);
      ::pdf_dict_put_int(ctx, dict, PDF_NAME(FormType), 1);
      ::pdf_dict_put_matrix(ctx, dict, PDF_NAME(Matrix), matrix);
      put_fresh_resources(ctx, dict);
      ::pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Form));
      ::pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
    } else {
      // A form that a widget routine fills has its keys from /Type on.
      ::pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
      ::pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Form));
      ::pdf_dict_put_int(ctx, dict, PDF_NAME(FormType), 1);
      ::pdf_dict_put_rect(ctx, dict, PDF_NAME(BBox), bbox);
      ::pdf_dict_put_matrix(ctx, dict, PDF_NAME(Matrix), matrix);
      ::pdf_dict_put_dict(ctx, dict, PDF_NAME(Resources), 2);
    }
    // The content is written before the form is stored: the objects the writer makes for
    // it (opacity states, fonts) come before the form's number.
    buf = ::fz_new_buffer(ctx, 256);
    if (list) kx::write_drawing(ctx, doc, list, run_ctm, ::pdf_dict_get(ctx, dict, PDF_NAME(Resources)), buf);
    ref = kx::pdf_add_object(ctx, doc, dict);
    ::pdf_update_stream(ctx, doc, ref, buf, 0);
  }
  fz_always(ctx) {
    ::fz_drop_buffer(ctx, buf);
    ::pdf_drop_obj(ctx, dict);
  }
  fz_catch(ctx) {
    ::pdf_drop_obj(ctx, ref);
    ::fz_rethrow(ctx);
  }
  return ref;
}

bool is_reusable_form(fz_context *ctx, pdf_document *doc, pdf_obj *value) {
  if (!::pdf_is_indirect(ctx, value) || ::pdf_get_indirect_document(ctx, value) != doc) return false;
  int num = ::pdf_to_num(ctx, value);
  if (num < 1 || num >= ::pdf_xref_len(ctx, doc) || !::pdf_obj_num_is_stream(ctx, doc, num)) return false;
  return ::pdf_name_eq(ctx, ::pdf_dict_get(ctx, value, PDF_NAME(Subtype)), PDF_NAME(Form));
}

void replace_form_content(fz_context *ctx, pdf_document *doc, pdf_obj *form, fz_buffer *content) {
  ::pdf_update_stream(ctx, doc, form, content, 0);
  ::pdf_dict_del(ctx, form, PDF_NAME(Filter));
  ::pdf_dict_del(ctx, form, PDF_NAME(DecodeParms));
  ::pdf_dict_del(ctx, form, PDF_NAME(DL));
}

// ---------------------------------------------------------------------------------------
// Drawings stored as appearances.

void set_normal_appearance(fz_context *ctx, pdf_document *doc, pdf_annot *annot, fz_rect rect,
                           const drawing *list) {
  store_appearance(ctx, doc, annot, rect, list, PDF_NAME(N), false);
}

void set_normal_appearance_at_rect(fz_context *ctx, pdf_document *doc, pdf_annot *annot, const drawing *list) {
  store_appearance(ctx, doc, annot, ::fz_make_rect(0, 0, 0, 0), list, PDF_NAME(N), false, true);
}

void set_state_appearances(fz_context *ctx, pdf_document *doc, pdf_annot *annot, fz_rect rect,
                           const drawing *list) {
  store_appearance(ctx, doc, annot, rect, list, PDF_NAME(R), true);
}

fz_point *read_quad_points(fz_context *ctx, pdf_document *doc, pdf_obj *dict, int *count) {
  (void)doc;
  *count = 0;
  pdf_obj *qp = ::pdf_dict_get(ctx, dict, PDF_NAME(QuadPoints));
  int n = ::pdf_array_len(ctx, qp);
  if (!::pdf_is_array(ctx, qp) || n <= 0 || n % 8 != 0) return nullptr;
  fz_point *pts = (fz_point *)fz_malloc_array(ctx, n / 2, fz_point);
  for (int k = 0; k < n / 2; k++) {
    pts[k].x = ::pdf_array_get_real(ctx, qp, 2 * k);
    pts[k].y = ::pdf_array_get_real(ctx, qp, 2 * k + 1);
  }
  *count = n / 2;
  return pts;
}

}  // namespace kx
