// Documents for the annotation tests: a one-page file with annotations, opened and loaded
// through the layer with the engine's messages collected, and readers of its entries.
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "Korvex_Annot_Markup.h"
#include "Korvex_Annot_Popup.h"
#include "Korvex_Annotation.h"
#include "Korvex_Document.h"
#include "Korvex_Page.h"
#include "kx_text.h"
#include "layer_file.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace kxt {

// A one-page document: catalog 1, page tree 2, page 3 (/MediaBox [0 0 612 792]), a small
// appearance form 4; annotations and other objects from 5 on. /Annots lists every
// annotation added with annot(), in order, unless annotsValue is set.
struct AnnotPdf {
  PdfBuilder b;
  std::vector<int> listed;
  std::string annotsValue;  // the page's /Annots value when not empty
  std::string pageExtra;
  std::string mediaBox = "[0 0 612 792]";

  AnnotPdf() {
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");  // the page, written by build()
    b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 m 10 10 l S");
  }
  // "<< /Type /Annot entries /AP << /N 4 0 R >> >>", listed in /Annots; its number.
  int annot(const std::string &entries) {
    int num = b.add("<< /Type /Annot " + entries + " /AP << /N 4 0 R >> >>");
    listed.push_back(num);
    return num;
  }
  // An object not listed in /Annots.
  int object(const std::string &body) { return b.add(body); }
  std::string build() {
    std::string annots = annotsValue;
    if (annots.empty() && !listed.empty()) {
      annots = "[";
      for (int n : listed) annots += std::to_string(n) + " 0 R ";
      annots += "]";
    }
    b.objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " " +
                   (annots.empty() ? std::string() : "/Annots " + annots) + " " + pageExtra + " >>";
    return b.build();
  }
};

// A document opened through the layer, its page list made, page 0 (un)loaded.
struct AnnotDoc : LayerFile {
  int loadResult = -1;
  Korvex_Page *page = nullptr;

  explicit AnnotDoc(const std::string &bytes, bool load = true) : LayerFile(bytes) {
    if (!listPages()) return;
    page = doc.GetPage(0, false);
    if (load && page) loadResult = page->LoadPage();
  }
  bool ok() const { return openResult == KORVEX_OK && page && page->isLoaded; }
  pdf_obj *pageDict() const { return pdf_resolve_indirect(doc.ctx, page->pageObj); }
  pdf_obj *annotsArray() const { return pdf_dict_get(doc.ctx, pageDict(), PDF_NAME(Annots)); }
  int xrefLen() const { return pdf_xref_len(doc.ctx, doc.doc); }

  int num(const Korvex_Annotation *a) const {
    return a && a->GetAnnotRecord() ? pdf_to_num(doc.ctx, a->GetAnnotRecord()->obj) : 0;
  }
  // The popup dictionary of a markup object (through its popup object).
  pdf_obj *popupDict(Korvex_Annotation *a) const {
    auto *m = dynamic_cast<Korvex_Annot_Markup *>(a);
    return m && m->GetPopup() ? dict(m->GetPopup()) : nullptr;
  }
};

// The four numbers of a rectangle array as written (not reordered).
inline void expectRectArray(fz_context *ctx, pdf_obj *arr, float x0, float y0, float x1, float y1) {
  ASSERT_TRUE(pdf_is_array(ctx, arr));
  ASSERT_EQ(pdf_array_len(ctx, arr), 4);
  std::vector<float> v = numbersOf(ctx, arr);
  EXPECT_FLOAT_EQ(v[0], x0);
  EXPECT_FLOAT_EQ(v[1], y0);
  EXPECT_FLOAT_EQ(v[2], x1);
  EXPECT_FLOAT_EQ(v[3], y1);
}

template <class T>
bool exactly(const Korvex_Annotation *a) {
  return a && typeid(*a) == typeid(T);
}

}  // namespace kxt
