// Small form documents for the widget appearance tests, opened through the engine
// extensions, with the engine's warnings collected instead of printed.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "appearance/buttons.h"
#include "write/write.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace kxt {

// Catalog 1, page tree 2, page 3 (/MediaBox [0 0 300 300], /Annots listing every widget),
// the form 4 (unless noForm), Helvetica 5 (/Helv, WinAnsi); widgets and objects from 6 on.
struct FormPdf {
  PdfBuilder b;
  std::vector<int> listed;
  bool noForm = false;
  std::string form = "<< /DR << /Font << /Helv 5 0 R >> >> /Fields [] >>";
  std::string pageExtra;

  FormPdf() {
    b.add("");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");
    b.add("");
    b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /Name /Helv >>");
  }
  // A widget annotation listed in /Annots; its object number.
  int widget(const std::string &entries) {
    int num = b.add("<< /Type /Annot /Subtype /Widget " + entries + " >>");
    listed.push_back(num);
    return num;
  }
  int object(const std::string &body) { return b.add(body); }
  int stream(const std::string &entries, const std::string &data) { return b.addStream(entries, data); }
  std::string build() {
    b.objects[0] = noForm ? "<< /Type /Catalog /Pages 2 0 R >>" : "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>";
    b.objects[3] = noForm ? "<< >>" : form;
    std::string annots;
    for (int n : listed) annots += std::to_string(n) + " 0 R ";
    b.objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [" + annots + "] " + pageExtra + " >>";
    return b.build();
  }
};

// The file opened without the system's font loaders; the engine's messages collected.
struct WidgetDoc : OpenedDoc {
  explicit WidgetDoc(const std::string &bytes) : OpenedDoc(bytes) {}

  pdf_obj *get(int num, const char *path) { return pdf_dict_getp(ctx, obj(num), path); }

  // Loads page 0 (running the appearance hook for its widgets) and drops it again; the
  // number of records that the page kept.
  int loadPage() {
    int kept = -1;
    fz_var(kept);
    fz_try(ctx) {
      pdf_obj *page = pdf_array_get(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages/Kids"), 0);
      kx::pdf_page *p = kx::pdf_load_page(ctx, doc, page, 0);
      kept = 0;
      for (kx::pdf_annot *a = kx::pdf_first_annot(ctx, p); a; a = kx::pdf_next_annot(ctx, a)) kept++;
      kx::pdf_drop_page(ctx, p);
    }
    fz_catch(ctx) kept = -1;
    return kept;
  }

  // The decoded content of a stream object ("<error>" when it cannot be read).
  std::string content(pdf_obj *stream) {
    fz_buffer *buf = nullptr;
    fz_var(buf);
    fz_try(ctx) buf = pdf_load_stream(ctx, stream);
    fz_catch(ctx) return "<error>";
    return takeBuffer(ctx, buf);
  }

  // The bytes of a string object ("<not a string>" otherwise), a name's text.
  std::string text(pdf_obj *s) { return bytesOf(ctx, s); }
  std::string name(pdf_obj *n) { return nameOf(ctx, n); }
  // The keys of a dictionary in order.
  std::vector<std::string> keys(pdf_obj *dict) {
    std::vector<std::string> k;
    for (int i = 0; i < pdf_dict_len(ctx, dict); i++) k.push_back(pdf_to_name(ctx, pdf_dict_get_key(ctx, dict, i)));
    return k;
  }
  std::vector<float> numbers(pdf_obj *arr) { return numbersOf(ctx, arr); }
  // The document written in full by the system's writer into the test's folder; its path
  // ("" when the writer failed).
  std::string save(const std::string &name = "out.pdf") {
    std::string path = dir.file(name);
    kx::write_options opts;
    fz_try(ctx) kx::pdf_write_document(ctx, doc, path.c_str(), opts);
    fz_catch(ctx) return "";
    return path;
  }
  bool hasWarning(const std::string &w) const {
    for (const std::string &s : messages.warnings)
      if (s == w) return true;
    return false;
  }
};

// A default appearance parsed from text (no font loaded): enough for the writers.
inline kx::da_font_info parsedDa(fz_context *ctx, const std::string &da) {
  kx::da_font_info info;
  memset(&info, 0, sizeof info);
  kx::parse_default_appearance(ctx, da.data(), da.size(), &info.da);
  info.lineheight = 1;
  return info;
}

}  // namespace kxt
