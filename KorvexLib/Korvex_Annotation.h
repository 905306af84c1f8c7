// Korvex_Annotation: base of the layer's annotation objects, and the generic object for
// annotation kinds without a class of their own. An object wraps one annotation record of
// a loaded page and reads and writes the common entries of its dictionary.
#pragma once

#include "Korvex_Types.h"
#include "annot/annot.h"

class Korvex_Annotation {
 public:
  Korvex_Annotation(pdf_document *doc, kx::pdf_page *page, int pageIndex, int type, bool isMarkup);
  virtual ~Korvex_Annotation();
  Korvex_Annotation(const Korvex_Annotation &) = delete;
  Korvex_Annotation &operator=(const Korvex_Annotation &) = delete;

  // A new annotation on the page (/M and /NM written). 0, or 1 when the engine fails.
  virtual int Create();
  // The record from a dictionary the caller built (nothing added to it). 0 or 1.
  virtual int CreateFromObj(pdf_obj *annotDict, pdf_obj *popupDict);
  // Attaches to a record loaded with the page. 0, or 4 for a null record.
  virtual int Load(kx::pdf_annot *record);
  virtual void SetLineWidth(float width);
  virtual float GetLineWidth();
  virtual void SetRect(fz_rect rect);
  virtual void SetContents(const char16_t *text);
  // /Contents as UTF-16: the length in units; with out, that many units copied, no terminator.
  virtual int GetContents(char16_t *out);
  // True when (x, y) lies within /Rect grown by tolerance (strict comparisons).
  virtual bool HitTest(int x, int y, int tolerance);

  kx::pdf_annot *GetAnnotRecord() const { return annot; }
  int GetType() const { return type; }
  bool IsMarkup() const { return isMarkup; }

  void ResetCache();
  void SetColor(int rgb);
  int GetColor();
  void SetColorKey(const char *key, int rgb);
  int GetColorKey(const char *key);
  void WriteBorderWidth(float width);
  float ReadBorderWidth();
  fz_rect GetRect();
  void SetModDate();
  void SetFlags(int flags);
  void SetUniqueName();

 protected:
  fz_context *Ctx() const { return page ? page->ctx : nullptr; }
  // The annotation dictionary of the record, or null (no record, or not a dictionary).
  pdf_obj *Dict() const;
  // Puts the local time as a PDF date under key.
  void PutDate(pdf_obj *key);
  // Puts the PDF text string of text (UTF-16BE with a byte-order mark) under key.
  void PutTextString(const char *key, const char16_t *text);
  // The record's rectangle and page rectangle set from a /Rect value.
  void SetRecordRect(fz_rect rect);
  // The check that starts each class's Load: false, after the message "<className>::Load,
  // annot is null.", for a null record.
  static bool RecordGiven(const char *className, kx::pdf_annot *record);
  // count points from a number array, x from element 2k and y from 2k + 1 (anything but a
  // number reads as 0).
  void ReadPointArray(pdf_obj *array, fz_point *out, int count);
  // Puts a new array under key of the annotation dictionary, then appends the points to it,
  // x before y, each coordinate through storable_number; stored, when given, receives each
  // point as it is written. Returns the box of the written points (all zero for none).
  // Engine errors pass to the caller.
  fz_rect PutPointArray(pdf_obj *key, const fz_point *points, int count, fz_point *stored);

  pdf_document *doc;
  kx::pdf_annot *annot;
  kx::pdf_page *page;
  int type;
  int pageIndex;
  float lineWidth;
  int color;
  bool isMarkup;
};

// The colour byte of rgb at shift (16 red, 8 green, 0 blue) as a component in 0..1.
inline float ColorComponent(int rgb, int shift) { return (float)(((unsigned)rgb >> shift & 0xFF) / 255.0); }

// The PDF text-string bytes of a UTF-16 text: FE FF, then each unit high byte first.
// Returns the byte count (2 x units + 2), 0 for a null or empty text; out null: count only.
int ToPdfTextString(char *out, const char16_t *text);
// length characters of the annotation-name alphabet, no terminator.
void MakeRandomId(char *buffer, int length);
// The local time as a PDF date with the zone suffix +09'00'.
void FormatPdfDate(char *out, size_t size);

// True when a and b are the same object: the same pointer, or references to one number.
bool SameObject(fz_context *ctx, pdf_obj *a, pdf_obj *b);

// The message of an operation a class does not support: "<className>::<operation>, this
// function cannot use <className> class." and, when given, a line feed and the hint.
void KorvexRefuse(const char *className, const char *operation, const char *hint = nullptr);
