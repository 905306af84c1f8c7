// Korvex_Annot_Polyline: PolyLine annotations.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_Polyline : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_Polyline(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_POLYLINE) {}
};
