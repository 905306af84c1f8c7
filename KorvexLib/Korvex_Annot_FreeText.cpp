#include "Korvex_Annot_FreeText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "appearance/widget_form.h"
#include "fonts/fonts.h"
#include "kx_text.h"

namespace {

constexpr const char *kDefaultFontName = "KORVEXDefault";

// The code page 949 code of the first Hangul syllable, U+AC00.
constexpr int kFirstHangulSyllableCp949 = 0xB0A1;

// /Resources of the page dictionary itself, then /Font in it, each made when missing.
pdf_obj *page_font_dict(fz_context *ctx, pdf_obj *pageDict) {
  pdf_obj *resources = pdf_dict_get(ctx, pageDict, PDF_NAME(Resources));
  if (!pdf_is_dict(ctx, resources)) resources = pdf_dict_put_dict(ctx, pageDict, PDF_NAME(Resources), 2);
  pdf_obj *fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
  if (!pdf_is_dict(ctx, fonts)) fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 2);
  return fonts;
}

// A heap copy (malloc) of a UTF-16 text in UTF-8, or null for a null text.
char *utf8_copy(const char16_t *text) {
  if (!text) return nullptr;
  std::string utf8 = kxp::utf16_to_utf8(text);
  return strdup(utf8.c_str());
}

}  // namespace

int Korvex_Annot_FreeText::Load(kx::pdf_annot *record) { return LoadRecord("Korvex_Annot_FreeText", record); }

void Korvex_Annot_FreeText::ParseDefaultAppearance(kx::default_appearance *da) {
  fz_context *ctx = Ctx();
  pdf_obj *daString = FindDefaultAppearance();
  if (!daString) fz_throw(ctx, FZ_ERROR_GENERIC, "DA is NULL.");
  kx::parse_default_appearance(ctx, pdf_to_str_buf(ctx, daString), pdf_to_str_len(ctx, daString), da);
}

pdf_obj *Korvex_Annot_FreeText::FindDefaultAppearance() {
  fz_context *ctx = Ctx();
  pdf_obj *dict = Dict();
  if (!dict) return nullptr;
  pdf_obj *da = pdf_dict_get_inheritable(ctx, dict, PDF_NAME(DA));
  if (!da) da = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/DA");
  return pdf_is_string(ctx, da) ? da : nullptr;
}

fz_rect Korvex_Annot_FreeText::MeasureText(pdf_font_desc *font, const char16_t *text, int length) {
  if (!text || length == 0) return fz_make_rect(0, 0, 1, 1);
  fz_context *ctx = Ctx();
  int breaks = 0, width = 0, widest = 0;
  for (int i = 0; i < length; i++) {
    unsigned u = text[i];
    if (u == '\r') {
      if (i + 1 < length && text[i + 1] == u'\n') i++;
      breaks++;
      if (width > widest) widest = width;
      width = 0;
    } else if (u == '\n') {
      breaks++;
      if (width > widest) widest = width;
      width = 0;
    } else {
      int cid = font->encoding ? pdf_lookup_cmap(font->encoding, (int)u) : (int)u;
      width += pdf_lookup_hmtx(ctx, font, cid).w;
    }
  }
  if (width > widest) widest = width;
  float step = (float)((font->ascent - font->descent) / 1000.0);
  return fz_make_rect(0, font->descent / 1000.0f - breaks * step, widest / 1000.0f, font->ascent / 1000.0f);
}

pdf_font_desc *Korvex_Annot_FreeText::LoadMeasuringFont(const char *fontName) {
  fz_context *ctx = Ctx();
  pdf_obj *pageDict = pdf_resolve_indirect(ctx, page->obj);
  pdf_obj *resources = pdf_dict_get(ctx, pageDict, PDF_NAME(Resources));
  pdf_obj *fonts = resources ? pdf_dict_get(ctx, resources, PDF_NAME(Font)) : nullptr;
  pdf_obj *fontObj = fonts && fontName ? pdf_dict_gets(ctx, fonts, fontName) : nullptr;
  if (!fontObj) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot get font(%s).", fontName ? fontName : "");
  pdf_font_desc *font = kx::pdf_load_font(ctx, doc, nullptr, fontObj, 0);
  fz_try(ctx) {
    // Characters without a width of their own take the width of the first Hangul syllable.
    if (font->dhmtx.w <= 0) pdf_set_default_hmtx(ctx, font, 1000);
    if (font->encoding) {
      int cid = pdf_lookup_cmap(font->encoding, kFirstHangulSyllableCp949);
      if (cid > 0) pdf_set_default_hmtx(ctx, font, pdf_lookup_hmtx(ctx, font, cid).w);
    }
  }
  fz_catch(ctx) {
    pdf_drop_font(ctx, font);
    fz_rethrow(ctx);
  }
  return font;
}

char16_t *Korvex_Annot_FreeText::CopyContents() {
  int n = GetContents(nullptr);
  char16_t *buffer = (char16_t *)fz_calloc(Ctx(), (size_t)n + 1, sizeof(char16_t));
  GetContents(buffer);
  return buffer;
}

void Korvex_Annot_FreeText::WriteFontAndContents(const char16_t *fontPath, float fontSize, int rgb,
                                                 const char16_t *text, char *name) {
  fz_context *ctx = Ctx();
  memset(name, 0, kFontNameSize);
  AddFont(fontPath, name);
  float r = ColorComponent(rgb, 16), g = ColorComponent(rgb, 8), b = ColorComponent(rgb, 0);
  char pdfName[3 * kFontNameSize + 2];   // the name as PDF name syntax (#xx escapes)
  kx::format_pdf_name(pdfName, sizeof pdfName, name);
  char da[320];
  memset(da, 0, sizeof da);
  // The numbers as the system stores them (a size of 2^31 or more would read back wrapped);
  // an ordinary value keeps its six decimals.
  kx::format_c_numeric(da, sizeof da, "%s %.06f Tf %.06f %.06f %.06f rg", pdfName, kx::storable_number(fontSize),
                       kx::storable_number(r), kx::storable_number(g), kx::storable_number(b));
  pdf_dict_put_drop(ctx, Dict(), PDF_NAME(DA), pdf_new_string(ctx, da, strlen(da)));
  Korvex_Annot_Markup::SetContents(text);
}

// Measures and places; engine errors pass to the caller.
void Korvex_Annot_FreeText::FitRectToText(const char *fontName, float fontSize, float x, float y,
                                          const char16_t *text) {
  fz_rect b = MeasureInPageFont(fontName, text, [this](pdf_font_desc *font, const char16_t *t, int length) {
    return MeasureText(font, t, length);
  });
  b.x0 = b.x0 * fontSize;
  b.x1 = b.x1 * fontSize;
  b.y0 = b.y0 * fontSize;
  b.y1 = b.y1 * fontSize;
  b.x0 = b.x0 + x;
  b.x1 = b.x1 + x;
  b.y0 = b.y0 + y;
  b.y1 = b.y1 + y;
  // The top edge goes to y.
  if (b.y1 != y) {
    float d = b.y1 - y;
    b.y1 = b.y1 - d;
    b.y0 = b.y0 - d;
  }
  SetRect(b);
}

void Korvex_Annot_FreeText::AddFont(const char16_t *fontPath, char *outName) {
  fz_context *ctx = Ctx();
  char *file = utf8_copy(fontPath);
  pdf_obj *ref = nullptr;
  fz_var(file);
  fz_var(ref);
  fz_try(ctx) {
    pdf_obj *pageDict = pdf_resolve_indirect(ctx, page->obj);
    pdf_obj *fonts = page_font_dict(ctx, pageDict);
    if (fontPath && !file) fz_throw(ctx, FZ_ERROR_MEMORY, "cannot copy the font path");
    // The font file is read once per document; every page gets its own resource from it.
    kx::korean_font_source source = kx::korean_font_source_for(ctx, doc, file);
    snprintf(outName, kFontNameSize, "%s", file ? source.family : kDefaultFontName);
    if (!pdf_dict_gets(ctx, fonts, outName)) {
      ref = kx::add_korean_font_object(ctx, doc, file);
      if (!ref) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot make font (%s)", outName);
      pdf_dict_puts(ctx, fonts, outName, ref);
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, ref);
    free(file);
  }
  fz_catch(ctx) {
    KorvexMessage("Korvex_Annot_FreeText::AddFont(), %s\n", fz_caught_message(ctx));
    fz_rethrow(ctx);
  }
}

int Korvex_Annot_FreeText::SetAnnotInfo(float x, float y, const char16_t *text, float fontSize, int rgb, int opacity,
                                        const char16_t *title, const char16_t *subject, const char16_t *fontPath) {
  return WriteAnnotInfo("Korvex_Annot_FreeText", fontPath, fontSize, rgb, text, [&](const char *name) {
    FitRectToText(name, fontSize, x, y, text);
    SetTitle(title);
    SetSubject(subject);
    SetOpacity(opacity);
    pdf_dict_put_int(Ctx(), Dict(), PDF_NAME(F), KORVEX_ANNOT_FLAGS);
  });
}

void Korvex_Annot_FreeText::SetContents(const char16_t *text) {
  fz_context *ctx = Ctx();
  if (!ctx || !Dict()) return;
  kx::default_appearance da;
  memset(&da, 0, sizeof da);
  fz_try(ctx) {
    ParseDefaultAppearance(&da);
    fz_rect r = GetRect();
    Korvex_Annot_Markup::SetContents(text);
    FitRectToText(da.font_name, (float)da.font_size, r.x0, r.y1, text);
  }
  fz_always(ctx) kx::free_default_appearance(ctx, &da);
  fz_catch(ctx) KorvexMessage("Korvex_Annot_FreeText::SetContents, %s\n.", fz_caught_message(ctx));
}

void Korvex_Annot_FreeText::SetFontSize(int size) {
  fz_context *ctx = Ctx();
  pdf_obj *dict = Dict();
  if (!ctx || !dict) return;
  kx::default_appearance da;
  memset(&da, 0, sizeof da);
  fz_try(ctx) {
    ParseDefaultAppearance(&da);
    char name[1024];   // the DA's font as PDF name syntax (#xx escapes)
    kx::format_pdf_name(name, sizeof name, da.font_name);
    char text[1200];
    memset(text, 0, sizeof text);
    // The colour as the system stores numbers: a component read as -0 is written as 0.
    // (The size is an integer, which the engine reads back as written.)
    float c0 = kx::storable_number(da.col[0]), c1 = kx::storable_number(da.col[1]), c2 = kx::storable_number(da.col[2]);
    // A colour of neither one nor three components leaves the /DA as it was.
    if (da.col_size == 3)
      kx::format_c_numeric(text, sizeof text, "%s %d Tf %.06f %.06f %.06f rg", name, size, c0, c1, c2);
    else if (da.col_size == 1)
      kx::format_c_numeric(text, sizeof text, "%s %d Tf %.06f g", name, size, c0);
    if (text[0]) pdf_dict_put_drop(ctx, dict, PDF_NAME(DA), pdf_new_string(ctx, text, strlen(text)));
    fz_rect r = GetRect();
    FitRectToText(da.font_name, (float)size, r.x0, r.y1, nullptr);
  }
  fz_always(ctx) kx::free_default_appearance(ctx, &da);
  fz_catch(ctx) KorvexMessage("Korvex_Annot_FreeText::SetFontSize(), %s\n", fz_caught_message(ctx));
}
