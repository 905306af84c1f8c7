// Korvex_Annot_Markup: base of the annotation classes that carry text and a popup. It
// owns the popup object of its annotation and the list of replies to it, and reads and
// writes opacity, title, subject, creation date, line endings and intent.
#pragma once

#include <vector>

#include "Korvex_Annotation.h"

class Korvex_Annot_Popup;

// One reply to a markup annotation.
struct ReplyEntry {
  pdf_obj *irt;     // the /IRT reference of the reply: the annotation it answers (kept)
  pdf_obj *dict;    // the reply annotation as the page's /Annots holds it (kept)
  int objNum;       // object number of dict
  int level;        // 0 for a direct reply, n + 1 for a reply to a reply of level n
};

class Korvex_Annot_Markup : public Korvex_Annotation {
 public:
  Korvex_Annot_Markup(pdf_document *doc, kx::pdf_page *page, int pageIndex, int type);
  ~Korvex_Annot_Markup() override;

  int Create() override;
  int CreateFromObj(pdf_obj *annotDict, pdf_obj *popupDict) override;
  int Load(kx::pdf_annot *record) override;
  void SetRect(fz_rect rect) override;

  void SetOpacity(int percent);
  int GetOpacity();
  void SetTitle(const char16_t *text);
  void SetSubject(const char16_t *text);
  void SetCreationDate();
  int SetLineEndType(int start, int end);
  int GetIntent();

  // A new popup at an empty rectangle (CreatePopup) or at rect; none while one exists.
  int CreatePopup();
  int CreatePopupAt(fz_rect rect);
  int CreatePopupFromObj(pdf_obj *popupDict);
  int LoadPopup(kx::pdf_annot *record);
  void PlacePopup(float x0, float y0, float x1, float y1);
  Korvex_Annot_Popup *GetPopup() const { return popup; }

  void AddReply(pdf_obj *replyDict, pdf_obj *irt, int level);
  int GetReplyCount() const;
  pdf_obj *GetReply(int index) const;
  int GetReplyLevel(int index) const;

 protected:
  // Puts a PDF text string of text under key.
  void WriteTitle(const char *key, const char16_t *text);
  // The Load of a markup class: a null record prints "<className>::Load, annot is null."
  // and gives 4; otherwise the markup's Load.
  int LoadRecord(const char *className, kx::pdf_annot *record);
  // Colour (/C), opacity, title and subject, in this order: the common part of the classes'
  // combined setters.
  void SetMarkupInfo(int rgb, int opacity, const char16_t *title, const char16_t *subject);
  // Places the popup beside a rectangle of the annotation, inside the page's box.
  void PlacePopupBeside(fz_rect rect);
  // Where PlacePopupBeside puts the popup (an empty rectangle without a page).
  fz_rect PopupRectBeside(fz_rect rect) const;
  // The SetVertices of the polygon and polyline classes: /Vertices from count points, then
  // SetRect of their bounding box (a count of 0 or less writes an empty /Vertices and leaves
  // the rectangle). 0; 4 with a message for null points; 1 on an engine error (with a
  // message) or without a record. className starts the messages.
  int WriteVertices(const char *className, const fz_point *points, int count);
  // The SetAnnotInfo of the same classes: line width, then SetMarkupInfo, then
  // WriteVertices, whose result is the result.
  int WriteVertexInfo(const char *className, const fz_point *points, int count, float lineWidth, int rgb,
                      int opacity, const char16_t *title, const char16_t *subject);

  Korvex_Annot_Popup *popup;
  std::vector<ReplyEntry *> replies;
  int opacity;
};

// The intent code of an /IT text ("LineArrow" 3, ...); 0 for any other text.
int IntentFromName(const char *name);
// The layer's type code of a subtype with an intent (FreeText with FreeTextCallout 40,
// Line with LineDimension 41 or LineArrow 42, ...); other pairs keep the type.
int TypeWithIntent(int type, int intent);
// The intent code of a dictionary's /IT; an /IT that is neither a name nor a string raises
// the engine error "IT type is not string or name object.".
int GetIntentOf(fz_context *ctx, pdf_document *doc, pdf_obj *annotDict);
