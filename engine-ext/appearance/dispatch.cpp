// The appearance hook and the changed mark.
#include <cstring>

#include "appearance.h"
#include "docext.h"

namespace kx {
namespace {

// The routines the hook chooses from. A kind whose routine is not built is null: such an
// annotation is left as it is, and its changed mark stays set.
struct appearance_routines {
  annot_appearance_routine *note_icon;
  annot_appearance_routine *freetext;
  annot_appearance_routine *freetext_callout;
  annot_appearance_routine *line;
  annot_appearance_routine *square;
  annot_appearance_routine *circle;
  annot_appearance_routine *polygon;
  annot_appearance_routine *polygon_cloud;
  annot_appearance_routine *polyline;
  void (*markup)(fz_context *, pdf_document *, pdf_annot *, int);
  annot_appearance_routine *stamp_opacity;
  annot_appearance_routine *ink;
  annot_appearance_routine *attachment_icon;
  annot_appearance_routine *redact;
  widget_appearance_routine *button;
  widget_appearance_routine *checkbox;
  widget_appearance_routine *radio;
  widget_appearance_routine *text;
  widget_appearance_routine *choice;
};

const appearance_routines kRoutines = {
    /* note_icon */ nullptr,
    /* freetext */ nullptr,
    /* freetext_callout */ nullptr,
    /* line */ nullptr,
    /* square */ nullptr,
    /* circle */ nullptr,
    /* polygon */ nullptr,
    /* polygon_cloud */ nullptr,
    /* polyline */ nullptr,
    /* markup */ nullptr,
    /* stamp_opacity */ nullptr,
    /* ink */ nullptr,
    /* attachment_icon */ nullptr,
    /* redact */ nullptr,
    /* button */ update_button_appearance,
    /* checkbox */ update_checkbox_appearance,
    /* radio */ pdf_update_radio_appearance,
    /* text */ nullptr,
    /* choice */ nullptr,
};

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

enum class routed { nothing, ran, not_built };

routed run_annot(fz_context *ctx, pdf_document *doc, pdf_annot *annot, annot_appearance_routine *routine) {
  if (!routine) return routed::not_built;
  routine(ctx, doc, annot);
  return routed::ran;
}

routed run_widget(fz_context *ctx, pdf_document *doc, pdf_obj *obj, widget_appearance_routine *routine) {
  if (!routine) return routed::not_built;
  routine(ctx, doc, obj);
  return routed::ran;
}

routed dispatch(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  const appearance_routines &r = kRoutines;
  pdf_obj *obj = annot->obj;
  int type = kx::pdf_annot_type_from_subtype(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Subtype)));
  switch (type) {
    case 0: return run_annot(ctx, doc, annot, r.note_icon);
    case 2:
      return run_annot(ctx, doc, annot,
                       ::pdf_dict_gets(ctx, obj, "IT") ? r.freetext_callout : r.freetext);
    case 3: return run_annot(ctx, doc, annot, r.line);
    case 4: return run_annot(ctx, doc, annot, r.square);
    case 5: return run_annot(ctx, doc, annot, r.circle);
    case 6: return run_annot(ctx, doc, annot, is_polygon_cloud(ctx, obj) ? r.polygon_cloud : r.polygon);
    case 7: return run_annot(ctx, doc, annot, r.polyline);
    case 8:
    case 9:
    case 11:
      if (!r.markup) return routed::not_built;
      r.markup(ctx, doc, annot, type);
      return routed::ran;
    case 12: return run_annot(ctx, doc, annot, r.stamp_opacity);
    case 14: return run_annot(ctx, doc, annot, r.ink);
    case 16: return run_annot(ctx, doc, annot, r.attachment_icon);
    case 19:
      switch (kx::pdf_field_type(ctx, doc, obj)) {
        case PDF_WIDGET_TYPE_PUSHBUTTON: return run_widget(ctx, doc, obj, r.button);
        case PDF_WIDGET_TYPE_CHECKBOX: return run_widget(ctx, doc, obj, r.checkbox);
        case PDF_WIDGET_TYPE_RADIOBUTTON: return run_widget(ctx, doc, obj, r.radio);
        case PDF_WIDGET_TYPE_TEXT: return run_widget(ctx, doc, obj, r.text);
        case PDF_WIDGET_TYPE_LISTBOX:
        case PDF_WIDGET_TYPE_COMBOBOX: return run_widget(ctx, doc, obj, r.choice);
        default: return routed::nothing;   // signatures and widgets that are no field
      }
    case FZ_ANNOT_REDACT: return run_annot(ctx, doc, annot, r.redact);
    default: return routed::nothing;      // Link, Squiggly, Caret, Popup, Sound, Movie, ... and unknown
  }
}

}  // namespace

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
// The hook.

void synthesize_appearance(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  pdf_obj *obj = annot->obj;
  // An /AP that resolves to nothing (a reference to a missing object, null) is no /AP.
  if (!::pdf_is_null(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(AP)))) {
    pdf_obj *dict = ::pdf_resolve_indirect(ctx, obj);
    if (!dict || !kx::pdf_obj_is_dirty(ctx, dict)) return;
  }
  if (dispatch(ctx, doc, annot) != routed::not_built) kx::pdf_clean_obj(ctx, obj);
}

}  // namespace kx
