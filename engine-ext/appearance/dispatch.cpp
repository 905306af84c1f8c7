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
    /* freetext */ synth_freetext,
    /* freetext_callout */ synth_freetext_callout,
    /* line */ nullptr,
    /* square */ nullptr,
    /* circle */ nullptr,
    /* polygon */ nullptr,
    /* polygon_cloud */ nullptr,
    /* polyline */ nullptr,
    /* markup */ synth_markup,
    /* stamp_opacity */ nullptr,
    /* ink */ synth_ink,
    /* attachment_icon */ nullptr,
    /* redact */ synth_redact,
    /* button */ update_button_appearance,
    /* checkbox */ update_checkbox_appearance,
    /* radio */ pdf_update_radio_appearance,
    /* text */ update_text_appearance,
    /* choice */ update_choice_appearance,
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

// Runs the routine of a route; false when that routine is not built (a null slot).
bool run_route(fz_context *ctx, pdf_document *doc, pdf_annot *annot, appearance_route route) {
  const appearance_routines &r = kRoutines;
  annot_appearance_routine *annot_routine = nullptr;
  widget_appearance_routine *widget_routine = nullptr;
  switch (route) {
    case appearance_route::none: return true;
    case appearance_route::note_icon: annot_routine = r.note_icon; break;
    case appearance_route::freetext: annot_routine = r.freetext; break;
    case appearance_route::freetext_callout: annot_routine = r.freetext_callout; break;
    case appearance_route::line: annot_routine = r.line; break;
    case appearance_route::square: annot_routine = r.square; break;
    case appearance_route::circle: annot_routine = r.circle; break;
    case appearance_route::polygon: annot_routine = r.polygon; break;
    case appearance_route::polygon_cloud: annot_routine = r.polygon_cloud; break;
    case appearance_route::polyline: annot_routine = r.polyline; break;
    case appearance_route::markup: {
      if (!r.markup) return false;
      int type = kx::pdf_annot_type_from_subtype(ctx, ::pdf_dict_get(ctx, annot->obj, PDF_NAME(Subtype)));
      r.markup(ctx, doc, annot, type);
      return true;
    }
    case appearance_route::stamp_opacity: annot_routine = r.stamp_opacity; break;
    case appearance_route::ink: annot_routine = r.ink; break;
    case appearance_route::attachment_icon: annot_routine = r.attachment_icon; break;
    case appearance_route::redact: annot_routine = r.redact; break;
    case appearance_route::button: widget_routine = r.button; break;
    case appearance_route::checkbox: widget_routine = r.checkbox; break;
    case appearance_route::radio: widget_routine = r.radio; break;
    case appearance_route::text: widget_routine = r.text; break;
    case appearance_route::choice: widget_routine = r.choice; break;
  }
  if (annot_routine) {
    annot_routine(ctx, doc, annot);
    return true;
  }
  if (widget_routine) {
    widget_routine(ctx, doc, annot->obj);
    return true;
  }
  return false;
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
// Routing.

appearance_route route_appearance(fz_context *ctx, pdf_document *doc, pdf_obj *obj) {
  using R = appearance_route;
  int type = kx::pdf_annot_type_from_subtype(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(Subtype)));
  switch (type) {
    case 0: return R::note_icon;
    case 2: return ::pdf_dict_gets(ctx, obj, "IT") ? R::freetext_callout : R::freetext;
    case 3: return R::line;
    case 4: return R::square;
    case 5: return R::circle;
    case 6: return is_polygon_cloud(ctx, obj) ? R::polygon_cloud : R::polygon;
    case 7: return R::polyline;
    case 8:
    case 9:
    case 11: return R::markup;
    case 12: return R::stamp_opacity;
    case 14: return R::ink;
    case 16: return R::attachment_icon;
    case 19:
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

void synthesize_appearance(fz_context *ctx, pdf_document *doc, pdf_annot *annot) {
  pdf_obj *obj = annot->obj;
  // An /AP that resolves to nothing (a reference to a missing object, null) is no /AP.
  if (!::pdf_is_null(ctx, ::pdf_dict_get(ctx, obj, PDF_NAME(AP)))) {
    pdf_obj *dict = ::pdf_resolve_indirect(ctx, obj);
    if (!dict || !kx::pdf_obj_is_dirty(ctx, dict)) return;
  }
  if (run_route(ctx, doc, annot, route_appearance(ctx, doc, obj))) kx::pdf_clean_obj(ctx, obj);
}

}  // namespace kx
