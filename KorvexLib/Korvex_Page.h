// Korvex_Page: one page of a Korvex_Document. A loaded page keeps what it needs of the
// page (object, matrix, bounds, links, rotation, annotation table); no engine page is kept.
#pragma once

#include "Korvex_Types.h"
#include "annot/annot.h"

class Korvex_Annotation;
class Korvex_Document;

class Korvex_Page {
 public:
  Korvex_Page();
  ~Korvex_Page();
  Korvex_Page(const Korvex_Page &) = delete;
  Korvex_Page &operator=(const Korvex_Page &) = delete;

  void Init(pdf_document *doc, int pageIndex, Korvex_Document *owner);
  int LoadPageInfo(int pageIndex, fz_rect *box, int *rotation);
  int LoadPage();
  int UnloadPage();
  int ChangeRotate();
  // The page's links, read on first use while the page is loaded (null when none).
  fz_link *GetLinks();

  // Annotation table: one object per annotation record of the loaded page.
  // (Re)builds the table: 0; 200 when the page is not loaded; 1 when an /IT of a line,
  // polygon or polyline is of a wrong kind (the table then stays as far as it was built).
  int MakeKorvexAnnotTable();
  void FreeAnnotTable();
  Korvex_Annotation *GetAnnot(int index) const;
  int GetAnnotCount() const { return annotCount; }
  // A new annotation of a type code on this loaded page, or null for codes without a class.
  Korvex_Annotation *CreateAnnot(int type);
  // Attaches the page's reply annotations to the table's markup objects.
  void LinkReplies();
  // Marks the page object changed, once per load.
  void MarkPageIncremental();

  Korvex_Document *owner;
  unsigned char isLoaded;
  pdf_document *doc;
  fz_context *ctx;
  int pageIndex;
  fz_rect bounds;
  pdf_obj *pageObj;          // the page object (reference), borrowed from the document's list
  kx::pdf_page *page;        // the loaded page (box, matrix, annotation records); owned while loaded
  int rotate;                // effective rotation (inherited, snapped): 0, 90, 180, 270 or 360
  fz_link *links;            // read by GetLinks, released by UnloadPage
  Korvex_Annotation **annots;
  int annotCount;
  int annotCapacity;
  unsigned char isIncremental;
  int widgetCount;
  // The engine's message of the last LoadPage that failed (the page, or an /IT of a wrong
  // kind in its annotation table); empty when none failed.
  char loadFailure[256];

 private:
  Korvex_Annotation *NewAnnotObject(int type);
};
