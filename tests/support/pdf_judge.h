// Independent judges of PDF files for the tests: pikepdf's parsing of content streams,
// poppler's text extraction and rendering. None of them goes through the engine.
#pragma once
#include <string>
#include <vector>

namespace kxt {

// What a judge printed: ok is false when it failed (a stream that does not parse, a tool
// that ended with an error); err holds its standard error.
struct Judged {
  bool ok = false;
  std::string out;
  std::string err;
};

// pikepdf's reading (tests/support/pdf_judge.py): one instruction a line, operands then
// operator; numbers as pikepdf reads them, names with their slash, strings as <HEX>.
Judged pikepdfOps(const std::string &pdf, int objnum);
Judged pikepdfPageOps(const std::string &pdf, int page);
// Every annotation's /AP /N stream, each after a line "# page P annot A /Subtype NUM".
Judged pikepdfAppearanceOps(const std::string &pdf);
// One line per annotation: "P A /Subtype rect=[..] ap=NUM popup=NUM sha=HASH" (- for none;
// the hash is of the /AP /N stream's stored bytes).
Judged pikepdfAnnots(const std::string &pdf);

// poppler's text of one page (counted from 1), UTF-8.
Judged pdftotext(const std::string &pdf, int page);

// A page (counted from 1) rendered by poppler's pdftoppm at dpi as RGB; stderr is poppler's
// complaints (content errors such as "Too few args" are printed there).
struct Rendered {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::string err;
  const unsigned char *at(int x, int y) const { return &rgb[3 * ((size_t)y * width + x)]; }
};
Rendered pdftoppm(const std::string &pdf, int page, int dpi, const std::vector<std::string> &extra = {});

}  // namespace kxt
