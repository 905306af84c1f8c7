#include "Korvex_Document.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Korvex_Page.h"
#include "appearance/appearance.h"
#include "fonts/fonts.h"
#include "kx_atomic_file.h"
#include "kx_text.h"
#include "load/load.h"
#include "write/write.h"

Korvex_Document::Korvex_Document() : ctx(nullptr) { Reset(); }

Korvex_Document::~Korvex_Document() {
  CloseDocument();
  ReleaseContext();
}

int Korvex_Document::InitializeContext(const fz_alloc_context *alloc, const fz_locks_context *locks,
                                       size_t maxStore) {
  ctx = fz_new_context(alloc, locks, maxStore ? maxStore : (size_t)FZ_STORE_UNLIMITED);
  if (!ctx) {
    KorvexMessage("Korvex_Document::InitializeContext, cannot create context");
    return KORVEX_ERR_NO_CONTEXT;
  }
  kx::install_system_font_loaders(ctx);
  return KORVEX_OK;
}

void Korvex_Document::ReleaseContext() {
  if (ctx) fz_drop_context(ctx);
  ctx = nullptr;
}

// Clears the document fields. The context is kept: it lives from its creation to the
// destructor, across close and reopen.
void Korvex_Document::Reset() {
  doc = nullptr;
  pages = nullptr;
  pageCount = 0;
  isEncrypted = 0;
  passwordLevel = 1;
  pageBoxes = nullptr;
  pageRotations = nullptr;
  isLargeFile = 0;
  ClearPageFailure();
  pageList = kx::page_list();
  pageTreeLoaded = false;
}

int Korvex_Document::OpenDocument(const char16_t *path, const char *password) {
  if (ctx && doc) CloseDocument();
  Reset();
  if (!ctx && InitializeContext(nullptr, nullptr, 0) != KORVEX_OK) {
    KorvexMessage("Korvex_Document::OpenDocument, cannot init context");
    return KORVEX_ERR_NO_CONTEXT;
  }
  std::string utf8 = kxp::utf16_to_utf8(path ? path : u"");
  int result = OpenEngineDocument(utf8.c_str(), password ? password : "");
  if (result != KORVEX_OK) {
    KorvexMessage("Korvex_Document::OpenDocument error\n");
    return result;
  }
  pageCount = CountPages();
  return KORVEX_OK;
}

int Korvex_Document::OpenEngineDocument(const char *path, const char *password) {
  pdf_document *opened = nullptr;
  int refused = 0;
  fz_var(opened);
  fz_var(refused);
  fz_try(ctx) {
    opened = kx::pdf_open_document(ctx, path);
    pdf_obj *trailer = pdf_trailer(ctx, opened);
    pdf_obj *encrypt = pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt));
    // A file under the alias handler is read with "Standard" in its place; the document
    // names the standard handler from now on and carries an /Info dictionary.
    if (kx::pdf_opened_with_alias(opened) && pdf_is_dict(ctx, encrypt)) {
      pdf_dict_put(ctx, encrypt, PDF_NAME(Filter), PDF_NAME(Standard));
      if (!pdf_dict_get(ctx, trailer, PDF_NAME(Info))) {
        pdf_obj *info = pdf_new_dict(ctx, opened, 1);
        pdf_obj *ref = nullptr;
        fz_var(ref);
        fz_try(ctx) {
          ref = kx::pdf_add_object(ctx, opened, info);
          // Adding the object made the incremental section, which has a trailer of its own.
          pdf_dict_put(ctx, pdf_trailer(ctx, opened), PDF_NAME(Info), ref);
        }
        fz_always(ctx) {
          pdf_drop_obj(ctx, ref);
          pdf_drop_obj(ctx, info);
        }
        fz_catch(ctx) fz_rethrow(ctx);
      }
    }
    if (pdf_needs_password(ctx, opened) && !pdf_authenticate_password(ctx, opened, password)) {
      refused = 1;
      fz_throw(ctx, FZ_ERROR_GENERIC, "cannot authenticate password: %s", path);
    }
    doc = opened;
    if (opened->crypt) {
      passwordLevel = kx::pdf_password_kind(ctx, opened, password);
      isEncrypted = 1;
    }
    fz_seek(ctx, opened->file, 0, SEEK_END);
    if (fz_tell(ctx, opened->file) > KORVEX_LARGE_FILE_SIZE) isLargeFile = 1;
  }
  fz_catch(ctx) {
    // A failed open leaves nothing half-open behind.
    kx::pdf_drop_document(ctx, opened);
    Reset();
    // The engine reports some open failures with code 0 and its generic failure as 2:
    // every engine failure is the layer's general failure.
    return refused ? KORVEX_ERR_PASSWORD : KORVEX_ERR_FAILED;
  }
  return KORVEX_OK;
}

// Counts the pages that exist by walking the page tree; the list is kept for lookups.
// The engine's page map is built only when the tree's own count agrees with the walk,
// so a false /Count never makes it allocate for pages that are not there.
int Korvex_Document::CountPages() {
  if (!ctx || !doc) return 0;
  if (pageList.refs) kx::drop_page_list(ctx, &pageList);
  if (pageTreeLoaded) {
    pdf_drop_page_tree(ctx, doc);
    pageTreeLoaded = false;
  }
  fz_try(ctx) {
    kx::load_page_list(ctx, doc, &pageList);
    if (pageList.count > 0 && pdf_count_pages(ctx, doc) == pageList.count) {
      pdf_load_page_tree(ctx, doc);
      pageTreeLoaded = true;
    }
  }
  fz_catch(ctx) {
    fz_warn(ctx, "%s", fz_caught_message(ctx));
  }
  return pageList.count;
}

pdf_obj *Korvex_Document::PageObject(int index) const {
  if (index < 0 || index >= pageList.count) return nullptr;
  return pageList.refs[index];
}

bool Korvex_Document::RepeatsEarlierPage(int index) const {
  return index >= 0 && index < pageList.count && pageList.repeated && pageList.repeated[index];
}

int Korvex_Document::CloseDocument() {
  if (!ctx || !doc) return KORVEX_OK;
  int failed = 0;
  fz_var(failed);
  fz_try(ctx) {
    if (pages) {
      for (int i = 0; i < pageCount; i++) {
        if (!pages[i]) continue;
        pages[i]->UnloadPage();
        delete pages[i];
        pages[i] = nullptr;
      }
    }
    delete[] pages;
    pages = nullptr;
    delete[] pageBoxes;
    pageBoxes = nullptr;
    delete[] pageRotations;
    pageRotations = nullptr;
    kx::drop_page_list(ctx, &pageList);
    if (pageTreeLoaded) pdf_drop_page_tree(ctx, doc);
    pageTreeLoaded = false;
    kx::pdf_drop_document(ctx, doc);
    doc = nullptr;
    pageCount = 0;
  }
  fz_catch(ctx) {
    KorvexMessage("Korvex_Document::CloseDocument error\n");
    failed = 1;
  }
  return failed ? KORVEX_ERR_FAILED : KORVEX_OK;
}

int Korvex_Document::MakePageList(bool withInfo) {
  if (pageCount == 0) return KORVEX_ERR_FAILED;
  if (pages) return KORVEX_OK;
  pages = new Korvex_Page *[pageCount]();
  if (withInfo) {
    pageBoxes = new fz_rect[pageCount];
    pageRotations = new int[pageCount];
    // Pages whose object is not a dictionary keep the default box and no rotation.
    for (int i = 0; i < pageCount; i++) {
      pageBoxes[i] = KORVEX_DEFAULT_PAGE_BOX;
      pageRotations[i] = 0;
    }
  }
  for (int i = 0; i < pageCount; i++) {
    pages[i] = new Korvex_Page;
    pages[i]->Init(doc, i, this);
    if (withInfo && pages[i]->LoadPageInfo(i, &pageBoxes[i], &pageRotations[i]) == KORVEX_ERR_PAGE_OBJECT)
      return KORVEX_ERR_PAGE_OBJECT;
  }
  return KORVEX_OK;
}

int Korvex_Document::InitPages() {
  if (pageCount == 0) pageCount = CountPages();
  return MakePageList(true);
}

int Korvex_Document::InitPagesForRotation() {
  if (!pages) {
    // The rotation and the write read the whole document: reading it first lets the
    // engine repair a damaged file before the pages are walked, so a repair never changes
    // the objects under a walk already made (a repaired file can name another catalog).
    if (ctx && doc) kx::pdf_load_all_objects(ctx, doc);
    pageCount = CountPages();
  }
  return MakePageList(false);
}

Korvex_Page *Korvex_Document::GetPage(int index, bool load) {
  if (!pages || pageCount <= 0) return nullptr;
  if (index < 0) index = 0;
  if (index >= pageCount) index = pageCount - 1;
  Korvex_Page *page = pages[index];
  if (page && load) page->LoadPage();
  return page;
}

int Korvex_Document::GetRootString(const char *path, char16_t *out) {
  if (!ctx || !doc || !path) return 0;
  int n = 0;
  uint16_t *buf = nullptr;
  fz_var(n);
  fz_var(buf);
  fz_try(ctx) {
    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj *value = root ? pdf_dict_getp(ctx, root, path) : nullptr;
    if (pdf_is_string(ctx, value)) {
      size_t units = pdf_to_str_len(ctx, value) + 1;
      buf = (uint16_t *)fz_calloc(ctx, units, sizeof(uint16_t));
      kx::pdf_to_ucs2_buf(ctx, buf, value);
      n = kx::ucs2_length(buf);
      if (out) memcpy(out, buf, (size_t)n * sizeof(char16_t));
    }
  }
  fz_always(ctx) fz_free(ctx, buf);
  fz_catch(ctx) return 0;
  return n;
}

void Korvex_Document::ClearPageFailure() {
  failedPage = -1;
  failedPageCode = KORVEX_OK;
  failedPageReason[0] = 0;
}

// Keeps the first failure of the run: the page, what became of it and why.
void Korvex_Document::NotePageFailure(int index, int code, const char *reason) {
  if (failedPage >= 0) return;
  failedPage = index;
  failedPageCode = code;
  fz_strlcpy(failedPageReason, reason ? reason : "", sizeof failedPageReason);
}

int Korvex_Document::ChangeRotate() {
  int tableFailed = 0;
  int i = 0;
  ClearPageFailure();
  fz_var(tableFailed);
  fz_var(i);
  fz_try(ctx) {
    for (i = 0; i < pageCount; i++) {
      Korvex_Page *page = GetPage(i, false);
      if (!page) {
        NotePageFailure(i, KORVEX_ERR_PAGE_LOAD, nullptr);
        continue;
      }
      // A page object that the tree lists again was rotated at its first listing, and a
      // failure to load it was noted there: loading it once more would only repeat
      // that work for every listing.
      if (RepeatsEarlierPage(i)) continue;
      int loaded = page->LoadPage();
      // The page's annotation table met an engine error (reported with the engine's
      // message): the run stops here and the pages after it stay untouched.
      if (loaded == KORVEX_ERR_FAILED) {
        tableFailed = 1;
        NotePageFailure(i, KORVEX_ERR_FAILED, page->loadFailure);
        break;
      }
      // A page that failed to load is tried once more.
      if (loaded != KORVEX_OK) loaded = page->LoadPage();
      if (loaded != KORVEX_OK) {
        NotePageFailure(i, KORVEX_ERR_PAGE_LOAD, page->loadFailure);
        continue;
      }
      page->ChangeRotate();
      // Nothing reads the page's tables again: they go now, not at the close.
      page->UnloadPage();
    }
    // Copies of former states that the engine kept while objects changed are not needed
    // for writing.
    kx::pdf_drop_older_copies(ctx, doc);
  }
  fz_catch(ctx) {
    fz_warn(ctx, "%s", fz_caught_message(ctx));
    if (i < pageCount) NotePageFailure(i, KORVEX_ERR_FAILED, fz_caught_message(ctx));
    return KORVEX_ERR_FAILED;
  }
  if (tableFailed) return KORVEX_ERR_FAILED;
  // Any page that could not be loaded keeps its old rotation: the run failed.
  return failedPage >= 0 ? KORVEX_ERR_PAGE_LOAD : KORVEX_OK;
}

int Korvex_Document::SaveDocument(const char16_t *path, int *unreadable) {
  if (unreadable) *unreadable = 0;
  if (!ctx || !doc) return KORVEX_ERR_NO_CONTEXT;
  // The document is written to a new file beside the target and renamed over it only
  // after a complete write: a failed save leaves no partial file and never touches the
  // file the document is read from, even when both paths name the same file.
  kxp::AtomicFile file;
  if (!file.Begin(kxp::utf16_to_utf8(path ? path : u""))) return KORVEX_ERR_FAILED;
  const char *tmp = file.TempPath().c_str();

  int failed = 0;
  int errors = 0;   // counted by the writer while it writes
  fz_output *out = nullptr;
  fz_var(failed);
  fz_var(errors);
  fz_var(out);
  fz_try(ctx) {
    kx::write_options opts;
    opts.do_garbage = 1;
    opts.continue_on_error = 1;
    opts.errors = &errors;
    out = kx::new_file_output(ctx, tmp);
    kx::pdf_write_document_to(ctx, doc, out, opts);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) fz_drop_output(ctx, out);
  fz_catch(ctx) failed = 1;

  if (failed || !file.Commit()) return KORVEX_ERR_FAILED;
  if (unreadable) *unreadable = errors;
  return KORVEX_OK;
}
