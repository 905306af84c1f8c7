// The rotation tool's output, byte for byte: how the input is read, how the output is
// written and how the run ends are free to change for speed, the written file is not.
// The digests were taken from the tool's output before its input, output and teardown
// were reworked; a change to what the tool writes shows here first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "pdf_fixture.h"
#include "turnleaf_tool.h"

using kxt::PdfBuilder;
using kxt::RunResult;
using kxt::Tool;

namespace {

std::string sha256Hex(const std::string &data) {
  fz_sha256 sha;
  fz_sha256_init(&sha);
  fz_sha256_update(&sha, (const unsigned char *)data.data(), data.size());
  unsigned char digest[32];
  fz_sha256_final(&sha, digest);
  std::string hex;
  char byte[3];
  for (unsigned char d : digest) {
    snprintf(byte, sizeof byte, "%02x", d);
    hex += byte;
  }
  return hex;
}

std::string num(int n) { return std::to_string(n); }

// A nested page tree whose pages inherit or override the rotation, contents shared and
// in arrays, a text string in UTF-16 under /Info, an /ID, and an object nothing uses.
std::string treeAndInfo() {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R /PageMode /UseNone >>");                               // 1
  b.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /Rotate 180 /MediaBox [0 0 400 300] >>");  // 2
  b.add("<< /Type /Page /Parent 2 0 R /Contents [5 0 R 6 0 R] /Resources << /Font << /F1 7 0 R >> >> >>");  // 3
  b.add("<< /Type /Pages /Parent 2 0 R /Kids [8 0 R 9 0 R] /Count 2 >>");                      // 4
  b.addStream("", "BT /F1 12 Tf 20 150 Td (R\\366tation \\(tree\\)) Tj ET");                     // 5
  b.addStream("", "0 0 1 rg 200 150 40 40 re f");                                              // 6
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");                               // 7
  b.add("<< /Type /Page /Parent 4 0 R /Contents 6 0 R >>");                                      // 8
  b.add("<< /Type /Page /Parent 4 0 R /Rotate 90 /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>");  // 9
  b.add("<< /Unused true >>");                                                                   // 10
  b.add("<< /Title (Tree) /Author <FEFF00E9D83DDE00> /Producer (fixture) >>");                 // 11
  b.trailerExtra = "/Info 11 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <00112233445566778899AABBCCDDEEFF>]";
  return b.build();
}

// Pages of markup annotations that carry their appearances: most without a popup (the
// tool adds one), some with one, a reply, a link and an annotation kept direct in /Annots.
std::string annotations(int pages, int perPage) {
  static const char *const kinds[][2] = {
      {"Text", ""},
      {"Square", "/IC [1 1 0]"},
      {"Circle", ""},
      {"Line", "/L [%X0 %Y0 %X1 %Y1]"},
      {"Highlight", "/QuadPoints [%X0 %Y1 %X1 %Y1 %X0 %Y0 %X1 %Y0]"},
      {"Underline", "/QuadPoints [%X0 %Y1 %X1 %Y1 %X0 %Y0 %X1 %Y0]"},
      {"StrikeOut", "/QuadPoints [%X0 %Y1 %X1 %Y1 %X0 %Y0 %X1 %Y0]"},
      {"FreeText", "/DA (0 g /Helv 10 Tf)"},
      {"Polygon", "/Vertices [%X0 %Y0 %X1 %Y0 %X0 %Y1]"},
      {"Ink", "/InkList [[%X0 %Y0 %X1 %Y1]]"},
      {"Stamp", "/Name /Approved"},
  };
  const int nkinds = (int)(sizeof kinds / sizeof kinds[0]);
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");   // 1
  b.add("");                                    // 2: the page-tree root, filled in below
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");   // 3
  b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 40 18]", "1 0 0 RG 1 w 0.5 0.5 39 17 re S");  // 4: shared form
  std::string kids;
  for (int p = 0; p < pages; p++) {
    int page = b.add("");
    kids += num(page) + " 0 R ";
    int content = b.addStream("", "BT /F1 12 Tf 72 770 Td (Page " + num(p + 1) + " under review) Tj ET");
    std::string annots;
    for (int j = 0; j < perPage; j++) {
      int x0 = 30 + (j % 12) * 45, y0 = 60 + (j / 12) % 35 * 20, x1 = x0 + 40, y1 = y0 + 18;
      std::string needs = kinds[(p + j) % nkinds][1];
      for (auto &r : {std::make_pair("%X0", x0), std::make_pair("%Y0", y0), std::make_pair("%X1", x1),
                      std::make_pair("%Y1", y1)})
        for (size_t at; (at = needs.find(r.first)) != std::string::npos;) needs.replace(at, 3, num(r.second));
      int form = j % 3 == 0 ? 4 : b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 40 18]",
                                              "0 0 1 RG 2 w 1 1 38 16 re S");
      std::string body = "<< /Type /Annot /Subtype /" + std::string(kinds[(p + j) % nkinds][0]) + " /Rect [" +
                         num(x0) + " " + num(y0) + " " + num(x1) + " " + num(y1) + "] " + needs +
                         " /C [1 0 0] /F 4 /T (Reviewer " + num(j % 7) + ") /Contents (comment " + num(j) +
                         " on page " + num(p + 1) + ") /AP << /N " + num(form) + " 0 R >>";
      if (j == 1) {
        // Already has its popup: nothing is added.
        int annot = b.add("");
        int popup = b.add("<< /Type /Annot /Subtype /Popup /Rect [300 700 480 820] /Parent " + num(annot) +
                          " 0 R /Open false >>");
        b.objects[annot - 1] = body + " /Popup " + num(popup) + " 0 R >>";
        annots += num(annot) + " 0 R " + num(popup) + " 0 R ";
        // A reply to it gets no record and no popup.
        int reply = b.add("<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /IRT " + num(annot) +
                          " 0 R /RT /R /Contents (agreed) /AP << /N 4 0 R >> >>");
        annots += num(reply) + " 0 R ";
      } else {
        annots += num(b.add(body + " >>")) + " 0 R ";
      }
    }
    annots += "<< /Type /Annot /Subtype /Link /Rect [72 760 300 780] /Border [0 0 0] "
              "/A << /S /URI /URI (https://example.invalid/" + num(p) + ") >> >>";
    std::string rot = p % 3 == 0 ? "" : "/Rotate " + num((p % 4) * 90);
    b.objects[page - 1] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + rot + " /Contents " +
                          num(content) + " 0 R /Resources << /Font << /F1 3 0 R >> >> /Annots [" + annots + "] >>";
  }
  b.objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + num(pages) + " >>";
  return b.build();
}

struct Fixture {
  const char *name;
  const char *sha256;   // of the tool's output
};

// Runs the tool on in and compares its output's digest with the recorded one.
void expectOutput(const Tool &t, const std::string &in, const Fixture &f) {
  SCOPED_TRACE(f.name);
  std::string out = t.path(std::string("out-") + f.name);
  std::filesystem::remove(out);
  RunResult r = t.rotate(in, out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(sha256Hex(kxt::readFile(out)), f.sha256);
}

// Runs qpdf (with a fixed /ID, so its output is the same on every run) on a file.
void qpdf(const std::vector<std::string> &args, const std::string &in, const std::string &out) {
  std::vector<std::string> argv{"qpdf", "--static-id", "--static-aes-iv"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(in);
  argv.push_back(out);
  RunResult r = kxt::run(argv);
  ASSERT_TRUE(r.status == 0 || r.status == 3) << r.out << r.err;   // 3: warnings only
}

}  // namespace

TEST(TurnleafOutputBytes, PlainFilesGiveTheRecordedBytes) {
  Tool t;
  struct Case {
    Fixture f;
    std::string data;
  } cases[] = {
      {{"tree-and-info", "6bfd85437e85b5698b05126b554cec0bcf880a9136a85b529d98b6a8f80547f1"}, treeAndInfo()},
      {{"annotations", "e363048435f6d7c3bc1ad687157ab777362d5c1135e657af211f0ea935a32cfb"}, annotations(12, 20)},
      {{"pages", "afd67f54442b714673202d1e55f8b264a70fe1788922b71d8164e70b21e1c1e4"}, kxt::simplePages(120, "", "/Rotate 270")},
      {{"incremental", "857ce9ac60557f08ac3e87918aaf9f41e4949e6f8bb9a8a35daca4c31e9774e5"},
       kxt::appendUpdate(kxt::simplePages(3, "/Rotate 90"),
                         {{5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 6 0 R /Rotate 180 >>"},
                          {9, "<< /Producer (update) >>"}},
                         10)},
  };
  for (const Case &c : cases) {
    std::string in = t.path(std::string(c.f.name) + ".pdf");
    kxt::writeFile(in, c.data);
    expectOutput(t, in, c.f);
  }
}

// Files written by another writer: object streams, cross-reference streams, compressed
// streams, encryption, and the alias handler (read through the presenting stream).
TEST(TurnleafOutputBytes, FilesFromQpdfGiveTheRecordedBytes) {
  if (!kxt::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  Tool t;
  std::string base = t.path("base.pdf");
  kxt::writeFile(base, annotations(6, 12));
  struct Case {
    Fixture f;
    std::vector<std::string> args;
  } cases[] = {
      {{"objstm", "0d9385fc6d2ce94224db80b30f0119777c45a378159c24d3fa6e61a6af24f065"}, {"--object-streams=generate"}},
      {{"rc4-128", "92f91f5e70777e1be49cefa44301837606a134f57743bed159c62d3b5b561f63"}, {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}},
      {{"aes-128", "a86efa1fca20fa5a7ceca58f35854702d4fd97c683b0417d0a05450a0737407c"}, {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}},
      {{"aes-256-objstm", "cd82c63da8120fb4c0540ccfa2e7aa4941506fdd0417a4893644755f1b12c5c1"}, {"--encrypt", "", "owner", "256", "--", "--object-streams=generate"}},
  };
  for (const Case &c : cases) {
    std::string in = t.path(std::string(c.f.name) + ".pdf");
    qpdf(c.args, base, in);
    expectOutput(t, in, c.f);
  }
  // The alias handler: the AES-128 file with its handler renamed in place (same length).
  std::string enc = kxt::readFile(t.path("aes-128.pdf"));
  size_t at = enc.find("/Filter /Standard");
  ASSERT_NE(at, std::string::npos);
  enc.replace(at, 17, "/Filter/WystanEnc");
  kxt::writeFile(t.path("alias.pdf"), enc);
  expectOutput(t, t.path("alias.pdf"), {"alias", "2852797cd8e9152341c5180f51392ab374632047edf3e86ce78cbd600208355f"});
}

// Real files (the samples, the real forms and annotation files of the suites, R's reference
// manual from Debian's r-doc-pdf): the tool's output for each, as recorded. A change to
// what the tool writes for them fails here; when the change is meant, the new digest is
// the one the failure shows.
TEST(TurnleafOutputBytes, RealFilesGiveTheRecordedBytes) {
  Tool t;
  const Fixture files[] = {
      {"samples/sample.pdf", "6e036e3c58a0b8fb343658441963aea1e1a6e91adf87a3eb94fb258d0de6d1a8"},
      {"samples/status-sample.pdf", "efdb6833deef9f38d61d89b1e410bf12e0b898b1a60f0d6085e9ac7696a3a137"},
      {"tests/fixtures/forms/okular-additionalFormActions.pdf", "9a5a7bc43bc084a5d3094c172b1044078f4aa08e2f5a85a5616b3f4098c72379"},
      {"tests/fixtures/forms/okular-visibilitytest.pdf", "603fef9dfeb6559b82f70239fae545eaba8ba0f7b2cfddfafe10734b7ee57b8e"},
      {"tests/fixtures/forms/pypdf-pdflatex-forms.pdf", "ae1d77a1558b077b06f96744712b3eaad39c7fa6f42d61cab69f4124b56cfb4c"},
      {"tests/fixtures/forms/qpdf-appearances-1.pdf", "f670f1521d8adb63c8837ace1d83642ef1e5b890ed3c316065bfbfec32904661"},
      {"tests/fixtures/forms/reportlab-form.pdf", "d5be2f967f30506a5bb97b189043f46d3118e382d3d8520963a850a7ea19f3af"},
      {"tests/korvex/fixtures/pdfjs/annotation-caret-ink.pdf", "155ebd17310b0d1810438ae4d50a28009eb31198887088bcb0b5a87e86e525c4"},
      {"tests/korvex/fixtures/pdfjs/annotation-fileattachment.pdf", "9fefeaceaea7475a437022be0ce3c05a73a3437ae13a26ecb634e2a1d2675b5d"},
      {"tests/korvex/fixtures/pdfjs/annotation-highlight.pdf", "dc9a5dd3b38599c841261b633d96bc2d6d3439cdfa818cfd497615e7d9cccf9a"},
      {"tests/korvex/fixtures/pdfjs/annotation-ink-without-appearance.pdf", "54a98e1e751fd4b327f89b00f3284115f5402b32130b5849596542a4c1cf1453"},
      {"tests/korvex/fixtures/pdfjs/annotation-line.pdf", "ddd162c56ce166df89e1a13db307ab243876bcec5cbc395d3102fd4293b1e823"},
      {"tests/korvex/fixtures/pdfjs/annotation-link-text-popup.pdf", "b6d17d57ba404b5a02fbca1c0d93bbac3f0cd1403aca5f8d7390e19c7454e75c"},
      {"tests/korvex/fixtures/pdfjs/annotation-polyline-polygon.pdf", "f3da5b84a61a524f4d448f94af5aedcd1d626b039f224120c89dade561055580"},
      {"tests/korvex/fixtures/pdfjs/annotation-square-circle.pdf", "5cca52fb474355a27412e3d32d32d4faedcc8445a06a052cb3626463dbb9c103"},
      {"tests/korvex/fixtures/pdfjs/annotation-squiggly-without-appearance.pdf", "015c7bca462de3f5b896aa76db6e79042e95e198102e99d383e5c06c5f14452e"},
      {"tests/korvex/fixtures/pdfjs/annotation-stamp.pdf", "acafdabe096363baf50e13bf327628dde56b74a34afb025c25514aeccd8448b3"},
      {"tests/korvex/fixtures/pdfjs/annotation-strikeout-without-appearance.pdf", "7f63e59afde18a3dc6c8a81a9b95a2a42c08dc3796296e408b627b3344b058d4"},
      {"tests/korvex/fixtures/pdfjs/annotation-underline.pdf", "dd8cdd4479653e15b44c6c8c9e36a1d3c964783072b5b9a0d4f7722dfa76b4e3"},
      {"/usr/share/R/doc/manual/refman.pdf", "9bbb0be3eb67e538086ca70b950ff959ca270c0a2b1fb9e047100c77c38b8ece"},
  };
  for (const Fixture &f : files) {
    std::string in = f.name[0] == '/' ? std::string(f.name) : std::string(KX_SOURCE_DIR) + "/" + f.name;
    ASSERT_TRUE(std::filesystem::exists(in)) << in << " is missing (scripts/deps.sh installs r-doc-pdf)";
    std::string name = std::filesystem::path(f.name).filename().string();
    Fixture named = {name.c_str(), f.sha256};
    expectOutput(t, in, named);
  }
}
