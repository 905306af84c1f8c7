/*
 * Creates a text field widget. Once the widget's own Create has succeeded, the field gets a copy
 * of the form's /DA, or a Helvetica default when the form has none. The text-field flags are then
 * set, and Create returns their result.
 */
#include "Korvex_Annot_TextField.h"

#include <cstring>

#include "appearance/widget_form.h"

namespace {
constexpr int kTextFieldFlags = PDF_TX_FIELD_IS_DO_NOT_SPELL_CHECK | PDF_TX_FIELD_IS_DO_NOT_SCROLL;
// A font size of 0 in a /DA asks for automatic sizing.
const char kDefaultDa[] = "/Helv 0 Tf 0 g";
}  // namespace

Korvex_Annot_TextField::Korvex_Annot_TextField(pdf_document *document, kx::pdf_page *enginePage, int index,
                                               Korvex_Document *ownerDoc)
    : Korvex_Annot_Widget(document, enginePage, index, KORVEX_WIDGET_TEXTFIELD, ownerDoc) {}

Korvex_Annot_TextField::~Korvex_Annot_TextField() {}

int Korvex_Annot_TextField::Create() {
  int result = Korvex_Annot_Widget::Create();
  if (result != KORVEX_OK) return result;

  // Without a DA a text field's appearance can never be built.
  fz_context *ctx = Ctx();
  pdf_obj *dict = Dict();
  fz_try(ctx) {
    pdf_obj *formDa = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/DA");
    if (pdf_is_string(ctx, formDa)) {
      pdf_dict_put_drop(ctx, dict, PDF_NAME(DA),
                        pdf_new_string(ctx, pdf_to_str_buf(ctx, formDa), pdf_to_str_len(ctx, formDa)));
    } else {
      // Puts the Helv font in place before a /DA that names it is written.
      kx::ensure_form_font(ctx, doc, "Helv", "Helvetica", "WinAnsiEncoding");
      pdf_dict_put_drop(ctx, dict, PDF_NAME(DA), pdf_new_string(ctx, kDefaultDa, strlen(kDefaultDa)));
    }
  }
  // A failed /DA only warns and Create still goes on to the flags, so its result does not show
  // this failure.
  fz_catch(ctx) fz_warn(ctx, "cannot give the text field a default appearance: %s", fz_caught_message(ctx));
  return SetFieldFlags(kTextFieldFlags);
}
