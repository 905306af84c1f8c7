// Push-button, check-box and radio-button appearances, and the pieces they are built from.
// The three update routines are the appearance hook's routines for these field types
// (declared in appearance.h); the rest is here for the routines and their tests.
#pragma once

#include "appearance/widget_form.h"

namespace kx {

// The mark a check box or radio button shows in its on state.
enum box_mark_style { MARK_CHECK = 0, MARK_CIRCLE = 1 };
// /MK /CA "1" (a ZapfDingbats circle in some fonts' use) or "l" (the ZapfDingbats filled
// circle) select the circle; any other caption, or none, the check mark.
box_mark_style box_mark_style_of(fz_context *ctx, pdf_obj *widget);

// The widget's on-state name (the caller fz_free()s it), the first of: the first name
// other than "Off" under its own /AP /N; its own /AS when that is a name other than "Off";
// with an inherited /Opt, the decimal index of the first /Opt entry equal to the widget's
// own (its place in its parent's /Kids); the field's /V when that is a name other than
// "Off"; "Yes". Throws "opt obj is broken." or "can't find annot obj in kids." for a
// broken /Opt.
char *checkbox_on_state(fz_context *ctx, pdf_document *doc, pdf_obj *widget);
// The lowest index j <= index whose /Opt entry has the same text as entry index.
int opt_first_index_of_same_value(fz_context *ctx, pdf_document *doc, pdf_obj *opt, int index);

// The state form /AP /N /<name> of a check box or radio button (its on state, or "Off").
// /AP and /AP /N are made new dictionaries when missing or not plain dictionaries. An
// on-state form is kept only while it carries /Resources/Font/ZaDb; when one is made, the
// other on states under /AP /N go. The widget's /DR is merged into its resources.
pdf_obj *load_or_create_named_state_form(fz_context *ctx, pdf_document *doc, pdf_obj *widget, const char *name,
                                         fz_rect *rect);

// /Root/AcroForm/DR/Font/ZaDb, the ZapfDingbats font object, made when missing.
void ensure_zadb_font(fz_context *ctx, pdf_document *doc);

// The check mark drawn in the DA colour over a 40 x 40 design scaled to rect.
fz_buffer *write_check_mark(fz_context *ctx, pdf_document *doc, fz_rect rect, const text_field_layout *layout);
// A circle of radius (the smaller side - 2) / 2 filled with the background, and one
// stroked with the border colour and width inside it.
void write_radio_circle(fz_context *ctx, fz_buffer *buf, const fz_rect *rect, pdf_obj *background, pdf_obj *border,
                        float border_width);
// The filled dot (radius a quarter of the smaller side) in the DA colour.
void write_radio_dot(fz_context *ctx, fz_buffer *buf, const fz_rect *rect, const da_font_info *info);
// write_radio_circle with the layout's colours, then the dot when with_dot is set.
fz_buffer *build_radio_shape_buffer(fz_context *ctx, pdf_document *doc, fz_rect rect, const text_field_layout *layout,
                                    int with_dot);

}  // namespace kx
