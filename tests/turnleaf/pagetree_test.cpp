// Broken page trees through the rotation tool: it exits 0 only with an output that qpdf
// and poppler accept, holding the pages as the tool walked them.
#include <gtest/gtest.h>

#include <filesystem>

#include "pdf_fixture.h"
#include "turnleaf_tool.h"

using kxt::PdfBuilder;
using kxt::RunResult;
using kxt::Tool;

namespace {

// Builds a stream object whose /Length is the byte count of data, not counting the newline before
// endstream; the bar below is 25 bytes, so it gets /Length 25.
std::string stream(const std::string &data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// parent and contents are object numbers; extra can add entries such as /Rotate to a 200 by 300
// page.
std::string page(int parent, const std::string &extra, int contents) {
  return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 200 300] /Contents " +
         std::to_string(contents) + " 0 R " + extra + " >>";
}

struct TreeCase {
  const char *name;
  // The catalog must be first and the tree root second, because each string becomes the object
  // numbered one past its index.
  std::vector<std::string> objects;   // 1 catalog, 2 root
  // The size of this list is also the page count the output must report.
  std::vector<int> rotations;         // of the pages as walked
};

std::string build(const TreeCase &c) {
  PdfBuilder b;
  for (const std::string &o : c.objects) b.add(o);
  return b.build();
}

// The output must pass qpdf's check, report the expected page count, carry the expected rotations
// in order, and render to one image per page.
void expectSoundOutput(const std::string &out, const std::vector<int> &rotations, const std::string &work) {
  std::string report;
  EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << report;
  RunResult info = kxt::run({"pdfinfo", out});
  EXPECT_EQ(info.status, 0) << info.err;
  // pdfinfo pads its "Pages:" label with spaces, so this match depends on that exact spacing.
  EXPECT_NE(info.out.find("Pages:           " + std::to_string(rotations.size()) + "\n"), std::string::npos)
      << info.out;
  EXPECT_EQ(kxt::pdfinfoRotations(out), rotations);
  // Poppler draws every page.
  EXPECT_EQ(kxt::renderPages(out, work).size(), rotations.size());
}

}  // namespace

TEST(TurnleafPageTree, CyclesAndFalseCountsGiveTheTreeAsWalked) {
  if (!kxt::haveTool("qpdf") || !kxt::haveTool("pdfinfo")) GTEST_SKIP() << "qpdf or poppler missing";
  const std::string bar = stream("0 0 1 rg 10 10 50 90 re f");
  // In the first case page 5 lists root 2 again, and that second visit adds no page, giving 90
  // (inherited from the root) and 180. In the third, node 4 yields page 5 twice, its second
  // listing yields nothing, and then page 3 follows: {0, 0, 90}. In the fourth, page 3 counts once
  // under each parent, and -90 reads as 270.
  const TreeCase cases[] = {
      {"a node that lists its parent",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 >>",
        page(2, "", 6), "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R] /Count 1 >>", page(4, "/Rotate 180", 6),
        bar},
       {90, 180}},
      {"a node that lists itself, count too high",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 40 >>",
        page(2, "", 5), page(2, "/Rotate 270", 5), bar},
       {0, 270}},
      {"counts too low, a subtree listed twice",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 3 0 R 4 0 R] /Count 1 >>",
        page(2, "/Rotate 90", 6), "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 5 0 R] /Count 0 >>",
        page(4, "", 6), bar},
       {0, 0, 90}},
      {"a page listed under two nodes",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
        page(2, "/Rotate -90", 5), "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>", bar},
       {270, 270}},
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own Tool, so no output from an earlier case remains.
    Tool t;
    std::string in = t.path("in.pdf"), out = t.path("out.pdf");
    kxt::writeFile(in, build(c));
    RunResult r = t.rotate(in, out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectSoundOutput(out, c.rotations, t.path("render"));
  }
}

TEST(TurnleafPageTree, ThePageListedFiftyThousandTimes) {
  if (!kxt::haveTool("qpdf") || !kxt::haveTool("pdfinfo")) GTEST_SKIP() << "qpdf or poppler missing";
  // One page with a markup annotation that has no popup and a reply to it, listed 50,000
  // times. The page is rotated and given its popup once; the output holds 50,000 pages.
  const int n = 50000;
  std::string kids;
  for (int i = 0; i < n; i++) kids += "3 0 R ";
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " /Rotate 90 >>");
  // Objects 4 and 5 are the Square annotation without a popup and the reply to it; object 6 is the
  // form both use as their appearance.
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R 5 0 R] >>");
  b.add("<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /P 3 0 R /AP << /N 6 0 R >> >>");
  b.add("<< /Type /Annot /Subtype /Text /Rect [60 60 80 80] /P 3 0 R /IRT 4 0 R /RT /R /AP << /N 6 0 R >> >>");
  b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 rg 0 0 10 10 re f");
  Tool t;
  std::string in = t.path("in.pdf"), out = t.path("out.pdf");
  kxt::writeFile(in, b.build());
  // In the sanitizer build a leak ends the tool with a non-zero status.
  RunResult r = t.rotate(in, out);
  ASSERT_EQ(r.status, 0) << r.out << r.err.substr(0, 4000);
  std::string report;
  EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << report.substr(0, 4000);
  std::vector<int> rotations = kxt::pdfinfoRotations(out);
  EXPECT_EQ(rotations, std::vector<int>(n, 90));
  // Renders only page 50,000, at 5 dpi, to show the last copy of the page can be drawn.
  RunResult last = kxt::run({"pdftoppm", "-r", "5", "-f", std::to_string(n), "-l", std::to_string(n), out,
                             t.path("last")});
  EXPECT_EQ(last.status, 0) << last.err;
  std::string bytes = kxt::readFile(out);
  size_t popups = 0;
  // The match is on "/Subtype/Popup" without a space, and at++ steps past each hit. One popup in
  // total means the shared page got a popup once and the reply got none.
  for (size_t at = 0; (at = bytes.find("/Subtype/Popup", at)) != std::string::npos; at++) popups++;
  EXPECT_EQ(popups, 1u);
}
