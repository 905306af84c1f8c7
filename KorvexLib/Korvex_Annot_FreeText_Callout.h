// Korvex_Annot_FreeText_Callout: free text with a callout line (intent FreeTextCallout): a
// text box plus a line from the box over a knee to a target point, which ends there in an
// open arrow head. The class measures its text wrapped to the box width, places the knee
// beside the box on the side that faces the target, and writes /CL, /RD and a /Rect that
// holds the box, the line and the arrow head.
#pragma once

#include "Korvex_Annot_FreeText.h"

class Korvex_Annot_FreeText_Callout : public Korvex_Annot_FreeText {
 public:
  Korvex_Annot_FreeText_Callout(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_FreeText(doc, page, pageIndex) {
    type = KORVEX_ANNOT_FREETEXT_CALLOUT;
  }

  // (x, y) is the target point: the full form with the text box [0 0 100 fontSize + 10],
  // line width 2 and no line colour.
  int SetAnnotInfo(float x, float y, const char16_t *text, float fontSize, int rgb, int opacity,
                   const char16_t *title, const char16_t *subject, const char16_t *fontPath) override;
  // Font and /DA, contents, intent, line width, the text box measured, /LE [/OpenArrow
  // /None], the callout laid out, line colour, title and subject. opacity is not used.
  // 0, or 1 with a message when the engine fails (nothing written is taken back).
  int SetAnnotInfo(float targetX, float targetY, fz_rect textBox, const char16_t *text, float fontSize, int rgb,
                   int opacity, float lineWidth, int lineRgb, const char16_t *title, const char16_t *subject,
                   const char16_t *fontPath);

  // Refits after a change of text or size: the text box (/Rect less /RD) keeps its left,
  // right and top edges and the target (/CL) stays; x and y are not used. Throws "cannot
  // get RD obj." or "cannot get CL obj." when those are no arrays.
  void FitRectToText(const char *fontName, float fontSize, float x, float y, const char16_t *text) override;
  // The box re-measured for the wrapped text (the current /Contents when text is null).
  void FitCalloutText(const char *fontName, float fontSize, const char16_t *text, fz_rect box, fz_rect *out);
  // The box with its left, right and top edges kept and the height the appearance needs
  // to hold the text: the border (/BS /W) at the top and bottom, the first baseline a size
  // below the inner top, a line height for each further line, and the font's descent under
  // the last baseline. The lines are those the appearance draws: glyphs placed by their
  // FreeType advances at the DA's whole size between the inner left and right edges (the
  // box less the border width), breaking between any two characters where the next glyph
  // would pass the right edge, and at CR, LF and CR LF. Always ends: a character wider than
  // the line gets a line of its own.
  fz_rect MeasureWrappedText(pdf_font_desc *font, const char16_t *text, int length, fz_rect box, float fontSize);
  // Writes /CL, /RD and /Rect (and places the popup) for the target and the text box, and
  // traces the rectangles on standard error. No value written is NaN or infinite.
  void LayoutCallout(float targetX, float targetY, fz_rect textBox);
};

// The two side points of an open arrow head at the tip of the line from (fromX, fromY),
// 6 x lineWidth back towards from and 3 x lineWidth either side of the line; for the
// ending "OpenArrow" only (compared exactly). True when the points were written.
bool ArrowHeadPoints(const char *ending, float fromX, float fromY, float tipX, float tipY, float lineWidth,
                     fz_point *first, fz_point *second);
