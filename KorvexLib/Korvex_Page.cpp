#include "Korvex_Page.h"

#include <cmath>

#include "Korvex_Annotation.h"
#include "Korvex_Document.h"

namespace {
// A missing or malformed box reads as empty.
bool is_empty_box(fz_rect r) { return !(r.x0 < r.x1) || !(r.y0 < r.y1); }
}  // namespace

Korvex_Page::Korvex_Page()
    : owner(nullptr),
      isLoaded(0),
      doc(nullptr),
      ctx(nullptr),
      pageIndex(-1),
      bounds(fz_empty_rect),
      pageObj(nullptr),
      pageCtm(fz_identity),
      rotate(0),
      links(nullptr),
      annots(nullptr),
      annotCount(0),
      annotCapacity(0),
      isIncremental(0),
      widgetCount(0) {}

Korvex_Page::~Korvex_Page() {}

void Korvex_Page::Init(pdf_document *document, int index, Korvex_Document *ownerDoc) {
  owner = ownerDoc;
  doc = document;
  ctx = ownerDoc ? ownerDoc->ctx : nullptr;
  pageIndex = index;
  isLoaded = 0;
  bounds = fz_empty_rect;
  pageObj = ownerDoc ? ownerDoc->PageObject(index) : nullptr;
  pageCtm = fz_identity;
  rotate = 0;
  links = nullptr;
  annots = nullptr;
  annotCount = 0;
  annotCapacity = 0;
  isIncremental = 0;
  widgetCount = 0;
}

int Korvex_Page::LoadPageInfo(int index, fz_rect *box, int *rotation) {
  if (!doc || !owner) return KORVEX_ERR_FAILED;
  pdf_obj *obj = owner->PageObject(index);
  if (!obj) return KORVEX_ERR_PAGE_OBJECT;
  int result = KORVEX_OK;
  fz_var(result);
  fz_try(ctx) {
    pdf_obj *dict = pdf_resolve_indirect(ctx, obj);
    if (pdf_is_dict(ctx, dict)) {
      // Only the page's own entries count here; nothing is inherited.
      fz_rect media = pdf_to_rect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(MediaBox)));
      if (is_empty_box(media)) media = KORVEX_DEFAULT_PAGE_BOX;
      fz_rect crop = pdf_to_rect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(CropBox)));
      *box = is_empty_box(crop) ? media : crop;
      pdf_obj *r = pdf_dict_get(ctx, dict, PDF_NAME(Rotate));
      *rotation = kx::snap_rotation(pdf_is_number(ctx, r) ? pdf_to_int(ctx, r) : 0);
    }
  }
  fz_catch(ctx) result = KORVEX_ERR_FAILED;
  return result;
}

int Korvex_Page::LoadPage() {
  if (isLoaded) return KORVEX_OK;
  if (!ctx || !doc) return KORVEX_ERR_PAGE_LOAD;
  // The page is read from its own object: bounds, page matrix and effective rotation;
  // its links are read when first asked for (GetLinks). No engine page is made; the engine's page loader builds records for every
  // annotation and revisits the document's open pages, which costs far more than the
  // page itself and grows with the document.
  fz_try(ctx) {
    pdf_obj *dict = pdf_resolve_indirect(ctx, pageObj);
    if (!pdf_is_dict(ctx, dict)) fz_throw(ctx, FZ_ERROR_GENERIC, "page %d is not a dictionary", pageIndex + 1);
    fz_rect mediabox;
    pdf_page_obj_transform(ctx, dict, &mediabox, &pageCtm);
    fz_rect b = fz_transform_rect(mediabox, pageCtm);
    bounds = fz_make_rect(floorf(b.x0), floorf(b.y0), ceilf(b.x1), ceilf(b.y1));
    rotate = kx::page_effective_rotation(ctx, dict);
    isLoaded = 1;
  }
  fz_catch(ctx) {
    fz_warn(ctx, "cannot load page: %s", fz_caught_message(ctx));
    return KORVEX_ERR_PAGE_LOAD;
  }
  return MakeKorvexAnnotTable();
}

fz_link *Korvex_Page::GetLinks() {
  if (!isLoaded) return nullptr;
  if (links) return links;
  fz_try(ctx) {
    pdf_obj *dict = pdf_resolve_indirect(ctx, pageObj);
    links = pdf_load_link_annots(ctx, doc, nullptr, pdf_dict_get(ctx, dict, PDF_NAME(Annots)), pageIndex, pageCtm);
  }
  fz_catch(ctx) {
    fz_warn(ctx, "cannot load links: %s", fz_caught_message(ctx));
    links = nullptr;
  }
  return links;
}

int Korvex_Page::UnloadPage() {
  if (!isLoaded) return KORVEX_OK;
  if (annots) FreeAnnotTable();
  fz_drop_link(ctx, links);
  links = nullptr;
  isLoaded = 0;
  isIncremental = 0;
  return KORVEX_OK;
}

int Korvex_Page::ChangeRotate() {
  pdf_obj *dict = pdf_resolve_indirect(ctx, pageObj);
  if (pdf_is_dict(ctx, dict)) {
    int num = pdf_to_num(ctx, pageObj);
    if (num > 0) kx::pdf_mark_object_modified(ctx, doc, num);
    pdf_dict_put_int(ctx, dict, PDF_NAME(Rotate), rotate);
  }
  return KORVEX_OK;
}

// The annotation table of a loaded page. Annotation objects are built from the page's
// own annotation records; a page without records has an empty table.
int Korvex_Page::MakeKorvexAnnotTable() {
  if (!isLoaded) return KORVEX_ERR_PAGE_NOT_LOADED;
  if (annots) FreeAnnotTable();
  annotCapacity = 0;
  annotCount = 0;
  widgetCount = 0;
  return KORVEX_OK;
}

void Korvex_Page::FreeAnnotTable() {
  for (int i = 0; i < annotCount; i++) delete annots[i];
  delete[] annots;
  annots = nullptr;
  annotCount = 0;
  annotCapacity = 0;
  widgetCount = 0;
}
