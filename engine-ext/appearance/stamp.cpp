// Stamp opacity: a stamp keeps the appearance it came with; when its dictionary is marked
// changed, its /CA is carried into the first graphics-state dictionary of that appearance.
#include "appearance/appearance.h"

namespace kx {

namespace {

// A number object's value as a float; false for anything that is no integer or real.
bool number_value(fz_context *ctx, pdf_obj *obj, float *out) {
  if (!::pdf_is_int(ctx, obj) && !::pdf_is_real(ctx, obj)) return false;
  *out = ::pdf_to_real(ctx, obj);
  return true;
}

}  // namespace

void sync_stamp_opacity(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  (void)doc;
  pdf_obj *obj = annot->obj;
  pdf_obj *ap = ::pdf_dict_get(ctx, obj, PDF_NAME(AP));
  if (!ap) ::fz_throw(ctx, FZ_ERROR_GENERIC, "can't find AP.");
  pdf_obj *normal = ::pdf_dict_get(ctx, ap, PDF_NAME(N));
  if (!normal) ::fz_throw(ctx, FZ_ERROR_GENERIC, "can't find AP.");

  float alpha = 0;
  if (!number_value(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(CA)), &alpha))
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "annot dict is broken.");
  alpha = kx::storable_number(alpha);   // as it is stored, and compared with what is stored

  // A stream is no resource dictionary (the engine's dictionary test accepts one).
  pdf_obj *states = ::pdf_dict_getp(ctx, normal, "Resources/ExtGState");
  if (!::pdf_is_dict(ctx, states) || ::pdf_is_stream(ctx, states)) return;
  if (::pdf_dict_len(ctx, states) == 0) ::fz_throw(ctx, FZ_ERROR_GENERIC, "AP dict is broken.");

  // The first entry as the dictionary stores it: for one read from a file, the file's order.
  pdf_obj *first = ::pdf_resolve_indirect(ctx, ::pdf_dict_get_val(ctx, states, 0));
  float current = 0;
  if (!::pdf_is_dict(ctx, first) || !number_value(ctx, ::pdf_dict_get(ctx, first, PDF_NAME(CA)), &current))
    ::fz_throw(ctx, FZ_ERROR_GENERIC, "AP dict is broken.");
  if (current == alpha) return;
  // The dictionary a reference names is changed in place: every stream sharing it follows.
  ::pdf_dict_put_real(ctx, first, PDF_NAME(CA), alpha);
  ::pdf_dict_put_real(ctx, first, PDF_NAME(ca), alpha);
}

}  // namespace kx
