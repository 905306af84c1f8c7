// Korvex_Annot_FreeText: free-text annotations, a box of text in the font, size and colour
// that the default appearance (/DA) names. The class puts a Korean Type0 font resource on
// the page, writes a /DA naming it, and fits the rectangle around the text, keeping the
// rectangle's top-left corner.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_FreeText : public Korvex_Annot_Markup {
 public:
  Korvex_Annot_FreeText(pdf_document *doc, kx::pdf_page *page, int pageIndex)
      : Korvex_Annot_Markup(doc, page, pageIndex, KORVEX_ANNOT_FREETEXT) {}

  int Load(kx::pdf_annot *record) override;
  // Replaces /Contents and refits the rectangle at its top-left corner.
  void SetContents(const char16_t *text) override;
  // Measures text (the current /Contents when null) in the named font resource of the page
  // and sets the rectangle with top-left corner (x, y). Engine errors pass to the caller.
  virtual void FitRectToText(const char *fontName, float fontSize, float x, float y, const char16_t *text);
  // Font, default appearance, contents, fitted rectangle, title, subject, opacity and /F 4.
  // (x, y) is the top-left corner; rgb is 0xRRGGBB; opacity a percentage. 0 or 1.
  virtual int SetAnnotInfo(float x, float y, const char16_t *text, float fontSize, int rgb, int opacity,
                           const char16_t *title, const char16_t *subject, const char16_t *fontPath);

  // Rewrites the /DA with an integer size and refits the rectangle to the current /Contents.
  void SetFontSize(int size);
  // Puts the Korean font of fontPath (the built-in fallback when null) under the page's
  // /Resources/Font and writes its resource name into outName (64 bytes).
  void AddFont(const char16_t *fontPath, char *outName);
  // The box of text in text space (1 unit = the font size), origin at the first baseline.
  fz_rect MeasureText(pdf_font_desc *font, const char16_t *text, int length);

 protected:
  // The named font of the page's own /Resources/Font loaded for measuring (the caller drops
  // it), characters without a width of their own taking the first Hangul syllable's;
  // throws "cannot get font(%s)." when the page has no such font.
  pdf_font_desc *LoadMeasuringFont(const char *fontName);
  // The current /Contents as a new zero-terminated buffer (fz_free).
  char16_t *CopyContents();
  // Puts the font of fontPath on the page (AddFont, its name into name, 64 bytes), writes
  // /DA "/<name> <size> Tf <r> <g> <b> rg" (six decimals, whatever the locale) and stores
  // text as /Contents without refitting. Engine errors pass to the caller.
  void WriteFontAndContents(const char16_t *fontPath, float fontSize, int rgb, const char16_t *text, char *name);
  // The /DA string of the annotation, its parents or the form; null when there is none.
  pdf_obj *FindDefaultAppearance();
  // Parses that /DA into da; throws "DA is NULL." when there is none.
  void ParseDefaultAppearance(kx::default_appearance *da);
};
