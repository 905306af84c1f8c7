// What the rotation tool writes, checked with independent readers (qpdf, poppler),
// and how it ends on bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pdf_fixture.h"
#include "turnleaf_tool.h"

using kxt::PdfBuilder;
using kxt::RunResult;
using kxt::Tool;

namespace {

// Pages with own, inherited, nested and odd rotations, with a little content each.
// Returns the file and the effective rotation of each page as written by the tool.
std::string rotationMix(std::vector<int> *expected) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");                                              // 1
  b.add("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] /Count 8 /Rotate 90 "
        "/MediaBox [0 0 300 200] >>");                                                      // 2
  std::string content = " /Contents 12 0 R /Resources << >> ";
  b.add("<< /Type /Page /Parent 2 0 R" + content + ">>");                                  // 3: inherits 90
  b.add("<< /Type /Page /Parent 2 0 R /Rotate 180" + content + ">>");                      // 4
  b.add("<< /Type /Page /Parent 2 0 R /Rotate -90" + content + ">>");                      // 5
  b.add("<< /Type /Page /Parent 2 0 R /Rotate 45" + content + ">>");                       // 6
  b.add("<< /Type /Page /Parent 2 0 R /Rotate 359" + content + ">>");                      // 7
  b.add("<< /Type /Page /Parent 2 0 R /Rotate 450 /MediaBox [-50 -50 150 250]" + content + ">>");  // 8
  b.add("<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R] /Count 2 /Rotate 270 >>");    // 9
  b.add("<< /Type /Page /Parent 9 0 R" + content + ">>");                                  // 10: inherits 270
  b.add("<< /Type /Page /Parent 9 0 R /Rotate 0" + content + ">>");                        // 11
  b.addStream("", "1 0 0 rg 10 10 100 50 re f 0 0 1 rg 200 150 40 40 re f");               // 12
  *expected = {90, 180, 270, 90, 360, 90, 270, 0};
  return b.build();
}

std::string outputOf(const Tool &t, const std::string &input, int *code) {
  std::string out = t.path("out.pdf");
  std::filesystem::remove(out);
  RunResult r = t.rotate(input, out);
  *code = r.status;
  return out;
}

// Checks the tool's output against the input with readers other than ours.
void checkOutput(const std::string &in, const std::string &out, const std::vector<int> &effective,
                 const std::string &work, const std::string &label) {
  std::string report;
  EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << label << ": " << report;
  std::vector<int> rot = kxt::pdfinfoRotations(out);
  ASSERT_EQ(rot.size(), effective.size()) << label;
  for (size_t i = 0; i < rot.size(); i++) EXPECT_EQ(rot[i], effective[i] % 360) << label << " page " << i + 1;
  RunResult enc = kxt::run({"qpdf", "--show-encryption", out});
  EXPECT_NE(enc.out.find("not encrypted"), std::string::npos) << label << ": " << enc.out;
  // Pages whose input rotation was already a quarter turn look the same.
  std::vector<int> inRot = kxt::pdfinfoRotations(in);
  std::vector<std::string> a = kxt::renderPages(in, work + "/in"), b = kxt::renderPages(out, work + "/out");
  ASSERT_EQ(a.size(), b.size()) << label;
  for (size_t i = 0; i < a.size() && i < inRot.size(); i++)
    if (inRot[i] % 90 == 0) {
      EXPECT_TRUE(a[i] == b[i]) << label << " page " << i + 1 << " renders differently";
    }
}

}  // namespace

TEST(TurnleafRotate, EveryPageGetsItsEffectiveRotation) {
  Tool t;
  std::vector<int> expected;
  std::string in = t.path("in.pdf");
  kxt::writeFile(in, rotationMix(&expected));
  int code;
  std::string out = outputOf(t, in, &code);
  ASSERT_EQ(code, 0);
  checkOutput(in, out, expected, t.path("render"), "mix");
  // The page tree nodes keep their own entries.
  std::string bytes = kxt::readFile(out);
  EXPECT_NE(bytes.find("/Rotate 360"), std::string::npos);
  // Running the tool on its own output changes no rotation.
  std::string again = t.path("again.pdf");
  EXPECT_EQ(t.rotate(out, again).status, 0);
  EXPECT_EQ(kxt::pdfinfoRotations(again), kxt::pdfinfoRotations(out));
}

TEST(TurnleafRotate, ARotateThatIsNoNumberReadsAsZeroWhereItStands) {
  // The nearest node with /Rotate decides, as the engine's page loader reads it: a name, a
  // string or an array there gives 0, whatever a node above it holds. The root turns by 90.
  struct Case {
    const char *what;
    std::string page;     // the page's own entries
    std::string parent;   // the entries of a node between the page and the root, or none
    int rotation;
  } cases[] = {
      {"a name on the page", "/Rotate /Ninety", "", 0},
      {"a string on the page", "/Rotate (90)", "", 0},
      {"an array on the page", "/Rotate [90]", "", 0},
      {"a name on the parent", "", "/Rotate /Ninety", 0},
      {"a string on the parent", "", "/Rotate (180)", 0},
      {"an array on the parent", "", "/Rotate [270]", 0},
      {"a name on the page below a number", "/Rotate /Half", "/Rotate 180", 0},
      {"a number on the page below a name", "/Rotate 270", "/Rotate /Ninety", 270},
      {"nothing but the root's", "", "", 90},
  };
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");   // 1
  b.add("");                                    // 2: the root, written below
  std::string kids;
  std::vector<int> expected;
  for (const Case &c : cases) {
    int num = (int)b.objects.size() + 1;
    if (c.parent.empty()) {
      b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] " + c.page + " >>");
    } else {
      b.add("<< /Type /Pages /Parent 2 0 R /Kids [" + std::to_string(num + 1) + " 0 R] /Count 1 " + c.parent + " >>");
      b.add("<< /Type /Page /Parent " + std::to_string(num) + " 0 R /MediaBox [0 0 200 300] " + c.page + " >>");
    }
    kids += std::to_string(num) + " 0 R ";
    expected.push_back(c.rotation);
  }
  b.objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(expected.size()) + " /Rotate 90 >>";
  Tool t;
  std::string in = t.path("odd-rotate.pdf");
  kxt::writeFile(in, b.build());
  int code;
  std::string out = outputOf(t, in, &code);
  ASSERT_EQ(code, 0);
  std::string report;
  EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << report;
  std::vector<int> got = kxt::pdfinfoRotations(out);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], expected[i]) << cases[i].what;
}

TEST(TurnleafRotate, StorageVariantsAndEncryptedInputs) {
  if (!kxt::haveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  Tool t;
  std::vector<int> expected;
  std::string base = t.path("base.pdf");
  kxt::writeFile(base, rotationMix(&expected));

  struct Variant {
    const char *name;
    std::vector<std::string> qpdfArgs;  // applied to base.pdf -> name
  } variants[] = {
      {"objstm.pdf", {"--object-streams=generate"}},
      {"rc4-40.pdf", {"--allow-weak-crypto", "--encrypt", "", "owner", "40", "--"}},
      {"rc4-128.pdf", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}},
      {"aes-128.pdf", {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}},
      {"aes-256.pdf", {"--encrypt", "", "owner", "256", "--"}},
      {"aes-256-objstm.pdf", {"--encrypt", "", "owner", "256", "--", "--object-streams=generate"}},
  };
  for (const Variant &v : variants) {
    std::vector<std::string> argv{"qpdf"};
    argv.insert(argv.end(), v.qpdfArgs.begin(), v.qpdfArgs.end());
    argv.push_back(base);
    argv.push_back(t.path(v.name));
    ASSERT_EQ(kxt::run(argv).status, 0) << v.name;
    int code;
    std::string out = outputOf(t, t.path(v.name), &code);
    ASSERT_EQ(code, 0) << v.name;
    checkOutput(t.path(v.name), out, expected, t.path(std::string("render-") + v.name), v.name);
  }

  // The alias handler: the same file with its handler renamed in place (same length).
  std::string enc = kxt::readFile(t.path("aes-128.pdf"));
  size_t at = enc.find("/Filter /Standard");
  ASSERT_NE(at, std::string::npos);
  enc.replace(at, 17, "/Filter/WystanEnc");
  kxt::writeFile(t.path("alias.pdf"), enc);
  int code;
  std::string out = outputOf(t, t.path("alias.pdf"), &code);
  ASSERT_EQ(code, 0);
  checkOutput(t.path("aes-128.pdf"), out, expected, t.path("render-alias"), "alias");
  std::string bytes = kxt::readFile(out);
  EXPECT_EQ(bytes.find("WystanEnc"), std::string::npos);
  EXPECT_NE(bytes.find("/Info"), std::string::npos);
}

TEST(TurnleafRotate, IncrementalUpdatesAreRead) {
  Tool t;
  std::string first = kxt::simplePages(3, "/Rotate 90");
  // The update turns page 2 (object 5) and adds nothing else.
  std::string updated = kxt::appendUpdate(
      first, {{5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 6 0 R /Rotate 180 >>"}}, 9);
  kxt::writeFile(t.path("in.pdf"), updated);
  int code;
  std::string out = outputOf(t, t.path("in.pdf"), &code);
  ASSERT_EQ(code, 0);
  checkOutput(t.path("in.pdf"), out, {90, 180, 90}, t.path("render"), "incremental");
}

TEST(TurnleafRotate, SameFileInAndOutIsReplacedOnlyByACompleteWrite) {
  Tool t;
  std::string in = t.path("doc.pdf");
  kxt::writeFile(in, kxt::simplePages(2, "", "/Rotate 270"));
  RunResult r = t.rotate(in, in);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(kxt::qpdfCheck(in));
  EXPECT_EQ(kxt::pdfinfoRotations(in), (std::vector<int>{270, 270}));

  // An output that cannot be replaced (a folder stands there): the run fails and leaves
  // no temporary file behind.
  std::string folder = t.path("out.pdf");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string before = kxt::readFile(in);
  RunResult failed = t.rotate(in, folder);
  EXPECT_EQ(failed.out, "1\n");
  EXPECT_EQ(kxt::readFile(in), before);
  for (auto &e : std::filesystem::directory_iterator(t.dir.path))
    EXPECT_EQ(e.path().filename().string().rfind(".out.pdf", 0), std::string::npos) << e.path();
}

TEST(TurnleafRotate, BadInputEndsWithAClearCode) {
  Tool t;
  std::string pdf = kxt::simplePages(3);

  PdfBuilder noTree;
  noTree.add("<< /Type /Catalog >>");

  PdfBuilder noPages;
  noPages.add("<< /Type /Catalog /Pages 2 0 R >>");
  noPages.add("<< /Type /Pages /Kids [] /Count 0 >>");

  struct Case {
    const char *name;
    std::string bytes;
    int code;
  } cases[] = {
      {"lost-page.pdf", kxt::oddPageTree("9 0 R 3 0 R", "2"), 201},  // first page object missing
      {"empty.pdf", "", 1},
      {"random.pdf", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 1},
      {"truncated.pdf", pdf.substr(0, pdf.size() / 2), 201},  // pages lost with the tail
      {"no-xref.pdf", pdf.substr(0, pdf.find("xref\n")), 0},
      {"count-lie.pdf", kxt::oddPageTree("3 0 R", "2000000000"), 0},  // one page claiming two billion
      {"cycle.pdf", kxt::oddPageTree("3 0 R 2 0 R", "2"), 0},  // a node that is its own kid
      {"no-tree.pdf", noTree.build(), 1},
      {"no-pages.pdf", noPages.build(), 1},
  };
  for (const Case &c : cases) {
    kxt::writeFile(t.path(c.name), c.bytes);
    int code;
    std::string out = outputOf(t, t.path(c.name), &code);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(kxt::fileExists(out), c.code == 0) << c.name;
    // Whatever the input's tree, an output the tool reports as written is sound.
    if (c.code == 0) {
      std::string report;
      EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << c.name << ": " << report;
    }
  }
  // A folder as input.
  mkdir(t.path("folder.pdf").c_str(), 0755);
  int code;
  outputOf(t, t.path("folder.pdf"), &code);
  EXPECT_EQ(code, 1);
}
