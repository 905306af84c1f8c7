// Appearance synthesis: the hook that gives annotations and form widgets their appearance
// streams while a page's annotation records load, the changed mark that asks for a
// rebuild, and the appearance routines of each kind.
//
// The hook is installed into every document kx::pdf_open_document opens. For each record
// it returns at once when the annotation has /AP and is not marked changed; otherwise it
// routes the annotation by its subtype (and, for widgets, its field type) and clears the
// mark once the routine returned normally.
#pragma once

#include "kx.h"

namespace kx {

// ---------------------------------------------------------------------------------------
// The changed mark. It belongs to the dictionary a reference resolves to, lives in the
// document's side record (never in the file, never the engine's dirty flag) and is read
// and cleared by the hook. Objects that belong to no document are ignored.
void pdf_dirty_obj(fz_context *ctx, pdf_obj *obj);
int pdf_obj_is_dirty(fz_context *ctx, pdf_obj *obj);
void pdf_clean_obj(fz_context *ctx, pdf_obj *obj);

// The hook itself (the document's appearance hook from kx::pdf_open_document on).
void synthesize_appearance(fz_context *ctx, pdf_document *doc, pdf_annot *annot);

// ---------------------------------------------------------------------------------------
// The routines the hook chooses. Annotation routines take the whole record (they need its
// page); widget routines take the record's obj as /Annots holds it. A failure of an
// annotation routine (and of the push button) is an engine exception that drops the
// annotation from the page's list; the text, choice, check-box and radio-button routines
// catch their own failures and warn.
using annot_appearance_routine = void(fz_context *ctx, pdf_document *doc, pdf_annot *annot);
using widget_appearance_routine = void(fz_context *ctx, pdf_document *doc, pdf_obj *obj);

annot_appearance_routine synth_note_icon;
annot_appearance_routine synth_freetext;
annot_appearance_routine synth_freetext_callout;
annot_appearance_routine synth_line;
annot_appearance_routine synth_square;
annot_appearance_routine synth_circle;
annot_appearance_routine synth_polygon;
annot_appearance_routine synth_polygon_cloud;
annot_appearance_routine synth_polyline;
void synth_markup(fz_context *ctx, pdf_document *doc, pdf_annot *annot, int type);
annot_appearance_routine sync_stamp_opacity;
annot_appearance_routine synth_ink;
annot_appearance_routine synth_attachment_icon;
annot_appearance_routine synth_redact;

widget_appearance_routine update_button_appearance;
widget_appearance_routine update_checkbox_appearance;
widget_appearance_routine pdf_update_radio_appearance;
widget_appearance_routine update_text_appearance;
widget_appearance_routine update_choice_appearance;

}  // namespace kx
