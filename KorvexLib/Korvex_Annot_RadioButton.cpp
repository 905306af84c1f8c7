#include "Korvex_Annot_RadioButton.h"

namespace {
constexpr int kRadioFlags = 0xC000;   // NoToggleToOff 0x4000 | Radio 0x8000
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
