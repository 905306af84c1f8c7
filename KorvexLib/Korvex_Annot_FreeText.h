// Korvex_Annot_FreeText: free-text annotations, a box of text in the font, size and colour
// that the default appearance (/DA) names. The class puts a Korean Type0 font resource on
// the page, writes a /DA naming it, and fits the rectangle around the text, keeping the
// rectangle's top-left corner.
#pragma once

#include "Korvex_Annot_Markup.h"

class Korvex_Annot_FreeText : public Korvex_Annot_Markup {
 public:
  // The size of a font resource name buffer, its terminator included.
  static constexpr int kFontNameSize = 64;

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
  // /Resources/Font and writes its resource name into outName (kFontNameSize bytes).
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
  // The box that measure(font, text, length) gives for text (the current /Contents when
  // null) in the named font of the page (LoadMeasuringFont). Engine errors pass to the
  // caller after the font and the copy of /Contents are released.
  template <class Measure>
  fz_rect MeasureInPageFont(const char *fontName, const char16_t *text, Measure measure);
  // Puts the font of fontPath on the page (AddFont, its name into name, kFontNameSize
  // bytes), writes /DA "/<name> <size> Tf <r> <g> <b> rg" (six decimals, whatever the
  // locale) and stores text as /Contents without refitting. Engine errors pass to the caller.
  void WriteFontAndContents(const char16_t *fontPath, float fontSize, int rgb, const char16_t *text, char *name);
  // The frame of the combined setters: without a record "<className>::SetAnnotInfo, annot
  // is null" and 1. Otherwise, in one engine try block, WriteFontAndContents and then
  // rest(font resource name); an engine error skips the steps after it (what was written
  // stays), prints "<className>::SetAnnotInfo, <engine message>" and a line "." and gives 1.
  template <class Rest>
  int WriteAnnotInfo(const char *className, const char16_t *fontPath, float fontSize, int rgb, const char16_t *text,
                     Rest rest);
  // The /DA string of the annotation, its parents or the form; null when there is none.
  pdf_obj *FindDefaultAppearance();
  // Parses that /DA into da; throws "DA is NULL." when there is none.
  void ParseDefaultAppearance(kx::default_appearance *da);
};

template <class Measure>
fz_rect Korvex_Annot_FreeText::MeasureInPageFont(const char *fontName, const char16_t *text, Measure measure) {
  fz_context *ctx = Ctx();
  pdf_font_desc *font = LoadMeasuringFont(fontName);
  char16_t *buffer = nullptr;
  fz_rect box = {0, 0, 0, 0};
  fz_var(buffer);
  fz_var(text);
  fz_var(box);
  fz_try(ctx) {
    if (!text) text = buffer = CopyContents();
    box = measure(font, text, kx::ucs2_length(text));
  }
  fz_always(ctx) {
    pdf_drop_font(ctx, font);
    fz_free(ctx, buffer);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return box;
}

template <class Rest>
int Korvex_Annot_FreeText::WriteAnnotInfo(const char *className, const char16_t *fontPath, float fontSize, int rgb,
                                          const char16_t *text, Rest rest) {
  fz_context *ctx = Ctx();
  if (!ctx || !Dict()) {
    KorvexMessage("%s::SetAnnotInfo, %s\n.", className, "annot is null");
    return KORVEX_ERR_FAILED;
  }
  int failed = 0;
  fz_var(failed);
  fz_try(ctx) {
    char name[kFontNameSize];
    WriteFontAndContents(fontPath, fontSize, rgb, text, name);
    rest(name);
  }
  fz_catch(ctx) {
    KorvexMessage("%s::SetAnnotInfo, %s\n.", className, fz_caught_message(ctx));
    failed = 1;
  }
  return failed ? KORVEX_ERR_FAILED : KORVEX_OK;
}
