/*
 * Line annotations load through the markup's LoadRecord, whose messages name this class.
 */
#include "Korvex_Annot_Line.h"

int Korvex_Annot_Line::Load(kx::pdf_annot *record) { return LoadRecord("Korvex_Annot_Line", record); }
