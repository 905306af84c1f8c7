/*
 * Loads a square annotation by passing its record to LoadRecord under this class's name.
 */
#include "Korvex_Annot_Square.h"

int Korvex_Annot_Square::Load(kx::pdf_annot *record) { return LoadRecord("Korvex_Annot_Square", record); }
