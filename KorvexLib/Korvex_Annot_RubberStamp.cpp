/*
 * Rubber stamps load through the markup's LoadRecord, whose messages name this class.
 */
#include "Korvex_Annot_RubberStamp.h"

int Korvex_Annot_RubberStamp::Load(kx::pdf_annot *record) { return LoadRecord("Korvex_Annot_RubberStamp", record); }
