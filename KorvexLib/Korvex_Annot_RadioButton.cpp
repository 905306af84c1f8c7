/*
 * Makes radio-button widgets: Create runs the widget's Create and, only if that succeeds, sets the
 * NoToggleToOff and Radio field flags, returning SetFieldFlags's result.
 */
#include "Korvex_Annot_RadioButton.h"

namespace {
constexpr int kRadioFlags = PDF_BTN_FIELD_IS_NO_TOGGLE_TO_OFF | PDF_BTN_FIELD_IS_RADIO;
}

Korvex_Annot_RadioButton::Korvex_Annot_RadioButton(pdf_document *document, kx::pdf_page *enginePage, int index,
                                                   Korvex_Document *ownerDoc)
    : Korvex_Annot_Widget(document, enginePage, index, KORVEX_WIDGET_RADIOBUTTON, ownerDoc) {}

Korvex_Annot_RadioButton::~Korvex_Annot_RadioButton() {}

int Korvex_Annot_RadioButton::Create() {
  int result = Korvex_Annot_Widget::Create();
  if (result != KORVEX_OK) return result;
  return SetFieldFlags(kRadioFlags);
}
