// Korvex_Document: one engine context and at most one open document, its page list,
// per-page boxes and rotations, catalog text queries, rotation and save.
#pragma once

#include "Korvex_Types.h"
#include "load/load.h"

class Korvex_Page;

class Korvex_Document {
 public:
  Korvex_Document();
  ~Korvex_Document();
  Korvex_Document(const Korvex_Document &) = delete;
  Korvex_Document &operator=(const Korvex_Document &) = delete;

  int InitializeContext(const fz_alloc_context *alloc, const fz_locks_context *locks, size_t maxStore);
  void ReleaseContext();
  void Reset();

  int OpenDocument(const char16_t *path, const char *password);
  int CloseDocument();
  // The reader's page list: pages, boxes and rotations.
  int InitPages();
  // The rotation tool's page list: pages only, counted again.
  int InitPagesForRotation();
  Korvex_Page *GetPage(int index, bool load);
  int GetRootString(const char *path, char16_t *out);

  // Rotation tool operations. After ChangeRotate, failedPage is the index of the first
  // page that could not be loaded or whose annotations stopped the run (-1: none),
  // failedPageCode what became of it (201: it could not be loaded; 1: its annotations
  // stopped the run) and failedPageReason the engine's message for that page ("" when
  // there is none).
  int ChangeRotate();
  // Writes the whole document to path. Objects that cannot be read are written as null;
  // their number goes to *unreadable when it is given (0 when the save fails).
  int SaveDocument(const char16_t *path, int *unreadable = nullptr);

  // The page object of an index in the document's page list (null when out of range).
  pdf_obj *PageObject(int index) const;
  // True when an earlier index of the page list is the same page object (the page tree
  // lists that page more than once).
  bool RepeatsEarlierPage(int index) const;

  pdf_document *doc;
  fz_context *ctx;
  Korvex_Page **pages;
  int pageCount;
  unsigned char isEncrypted;
  int passwordLevel;
  fz_rect *pageBoxes;
  int *pageRotations;
  unsigned char isLargeFile;
  int failedPage;
  int failedPageCode;
  char failedPageReason[256];

 private:
  int OpenEngineDocument(const char *path, const char *password);
  void ClearPageFailure();
  void NotePageFailure(int index, int code, const char *reason);
  int CountPages();
  int MakePageList(bool withInfo);
  kx::page_list pageList;
  bool pageTreeLoaded;
};
