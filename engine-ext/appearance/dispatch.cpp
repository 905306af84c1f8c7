// The appearance hook, the opener that installs it, and the changed mark.
#include <cstring>

#include "appearance/appearance.h"
#include "docext.h"
#include "load/load.h"

namespace kx {
namespace {

// The document an object belongs to (through its reference or its container).
pdf_document *owner(fz_context *ctx, pdf_obj *obj) { return obj ? ::pdf_get_bound_document(ctx, obj) : nullptr; }

// /IT, resolved, is the name PolygonCloud or a string whose whole text is PolygonCloud.
bool is_polygon_cloud(fz_context *ctx, pdf_obj *dict) {
  pdf_obj *it = ::pdf_resolve_indirect(ctx, ::pdf_dict_gets(ctx, dict, "IT"));
  const char *want = "PolygonCloud";
  if (::pdf_is_name(ctx, it)) return std::strcmp(::pdf_to_name(ctx, it), want) == 0;
  if (::pdf_is_string(ctx, it)) {
    size_t len = ::pdf_to_str_len(ctx, it);
    return len == std::strlen(want) && std::memcmp(::pdf_to_str_buf(ctx, it), want, len) == 0;
  }
  return false;
}

// Runs the routine of a route.
void run_route(fz_context *ctx, pdf_document *doc, pdf_annot *annot, appearance_route route) {
  pdf_obj *obj = annot->obj;
  switch (route) {
    case appearance_route::none: return;
    case appearance_route::note_icon: return synth_note_icon(ctx, doc, annot);
    case appearance_route::freetext: return synth_freetext(ctx, doc, annot);
    case appearance_route::freetext_callout: return synth_freetext_callout(ctx, doc, annot);
    case appearance_route::line: return synth_line(ctx, doc, annot);
    case appearance_route::square: return synth_square(ctx, doc, annot);
    case appearance_route::circle: return synth_circle(ctx, doc, annot);
    case appearance_route::polygon: return synth_polygon(ctx, doc, annot);
    case appearance_route::polygon_cloud: return synth_polygon_cloud(ctx, doc, annot);
    case appearance_route::polyline: return synth_polyline(ctx, doc, annot);
    case appearance_route::markup:
      return synth_markup(ctx, doc, annot,
                          kx::pdf_annot_type_from_subtype(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Subtype))));
    case appearance_route::stamp_opacity: return sync_stamp_opacity(ctx, doc, annot);
    case appearance_route::ink: return synth_ink(ctx, doc, annot);
    case appearance_route::attachment_icon: return synth_attachment_icon(ctx, doc, annot);
    case appearance_route::redact: return synth_redact(ctx, doc, annot);
    case appearance_route::button: return update_button_appearance(ctx, doc, obj);
    case appearance_route::checkbox: return update_checkbox_appearance(ctx, doc, obj);
    case appearance_route::radio: return pdf_update_radio_appearance(ctx, doc, obj);
    case appearance_route::text: return update_text_appearance(ctx, doc, obj);
    case appearance_route::choice: return update_choice_appearance(ctx, doc, obj);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Opening.

pdf_document *pdf_open_document(fz_context *ctx, const char *path) {
  return kx::open_pdf_file(ctx, path, &kx::synthesize_appearance);
}

// ---------------------------------------------------------------------------------------
// The changed mark.

void pdf_dirty_obj(fz_context *ctx, pdf_obj *obj) {
  pdf_document *doc = owner(ctx, obj);
  pdf_obj *dict = ::pdf_resolve_indirect(ctx, obj);
  if (!doc || !dict) return;
  doc_ext &ext = get_doc_ext(doc);
  if (ext.changed.count(dict)) return;
  // The set keeps its own reference, so a dictionary freed meanwhile can never leave its
  // address behind for another object to inherit the mark.
  ext.changed.insert(::pdf_keep_obj(ctx, dict));
}

int pdf_obj_is_dirty(fz_context *ctx, pdf_obj *obj) {
  pdf_document *doc = owner(ctx, obj);
  pdf_obj *dict = ::pdf_resolve_indirect(ctx, obj);
  doc_ext *ext = doc ? find_doc_ext(doc) : nullptr;
  return ext && dict && ext->changed.count(dict) ? 1 : 0;
}

void pdf_clean_obj(fz_context *ctx, pdf_obj *obj) {
  pdf_document *doc = owner(ctx, obj);
  pdf_obj *dict = ::pdf_resolve_indirect(ctx, obj);
  doc_ext *ext = doc ? find_doc_ext(doc) : nullptr;
  if (!ext || !dict) return;
  auto it = ext->changed.find(dict);
  if (it == ext->changed.end()) return;
  ext->changed.erase(it);
  ::pdf_drop_obj(ctx, dict);
}

// ---------------------------------------------------------------------------------------
// Routing.

appearance_route route_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  using R = appearance_route;
  int type = kx::pdf_annot_type_from_subtype(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Subtype)));
  switch (type) {
    case PDF_ANNOT_TEXT: return R::note_icon;
    case PDF_ANNOT_FREE_TEXT: return ::pdf_dict_gets(ctx, obj, "IT") ? R::freetext_callout : R::freetext;
    case PDF_ANNOT_LINE: return R::line;
    case PDF_ANNOT_SQUARE: return R::square;
    case PDF_ANNOT_CIRCLE: return R::circle;
    case PDF_ANNOT_POLYGON: return is_polygon_cloud(ctx, obj) ? R::polygon_cloud : R::polygon;
    case PDF_ANNOT_POLY_LINE: return R::polyline;
    case PDF_ANNOT_HIGHLIGHT:
    case PDF_ANNOT_UNDERLINE:
    case PDF_ANNOT_STRIKE_OUT: return R::markup;
    case ANNOT_STAMP: return R::stamp_opacity;
    case ANNOT_INK: return R::ink;
    case ANNOT_FILE_ATTACHMENT: return R::attachment_icon;
    case ANNOT_WIDGET:
      switch (kx::pdf_field_type(ctx, doc, obj)) {
        case PDF_WIDGET_TYPE_PUSHBUTTON: return R::button;
        case PDF_WIDGET_TYPE_CHECKBOX: return R::checkbox;
        case PDF_WIDGET_TYPE_RADIOBUTTON: return R::radio;
        case PDF_WIDGET_TYPE_TEXT: return R::text;
        case PDF_WIDGET_TYPE_LISTBOX:
        case PDF_WIDGET_TYPE_COMBOBOX: return R::choice;
        default: return R::none;   // signatures and widgets that are no field
      }
    case FZ_ANNOT_REDACT: return R::redact;
    default: return R::none;       // Link, Squiggly, Caret, Popup, Sound, Movie, ... and unknown
  }
}

// ---------------------------------------------------------------------------------------
// The hook.

bool appearance_is_kept(fz_context *ctx, pdf_obj *obj) {
  // An /AP that resolves to nothing (a reference to a missing object, null) is no /AP.
  if (::pdf_is_null(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(AP)))) return false;
  pdf_obj *dict = ::pdf_resolve_indirect(ctx, obj);
  return !dict || !kx::pdf_obj_is_dirty(ctx, dict);
}

void synthesize_appearance(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  pdf_obj *obj = annot->obj;
  if (appearance_is_kept(ctx, obj)) return;
  appearance_route route = route_appearance(ctx, doc, obj);
  // The routine changes the annotation's dictionary: the system takes the object over
  // first, so the engine keeps no copy of its former state.
  if (route != appearance_route::none && ::pdf_is_indirect(ctx, obj))
    kx::pdf_xref_ensure_incremental_object(ctx, doc, ::pdf_to_num(ctx, obj));
  // The mark is cleared only once the routine returned: a failure leaves it for the next load.
  run_route(ctx, doc, annot, route);
  kx::pdf_clean_obj(ctx, obj);
}

}  // namespace kx
