// Damaged files the fuzz target found.
//
// Damage the engine finds only when it reads a damaged object, and then repairs by
// scanning the whole file: the repair may change objects the run has already walked (a
// later object can take over a number, even the catalog's). The tool either writes a
// sound document of the repaired file's pages or fails; it never ends with 0 over an
// output built from a walk the repair made stale.
//
// A stream whose /Length is negative or absurd: its data is copied as the engine reads
// it, not lost to an allocation sized by that /Length.
//
// Objects that cannot be read at all (an object stream whose compressed data is corrupt, a
// plain object that does not parse) are written as null; the run still succeeds and says
// how many objects it lost. Numbers that a file declares but lists in no cross-reference
// section are no damage: nothing refers to them, nothing is said of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "pdf_judge.h"
#include "turnleaf_tool.h"

namespace {

// A catalog, a page tree of one page and a note on that page. The note's object header
// is replaced by header, which keeps every offset of the cross-reference table.
std::string noteWithHeader(const std::string &header) {
  kxt::PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");                                         // 1
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");                                 // 2
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Annots [4 0 R] >>");  // 3
  b.add("<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] >>");                     // 4
  std::string file = b.build();
  size_t at = file.find("4 0 obj\n");
  file.replace(at, header.size(), header);
  return file;
}

// A catalog (1) with the given entries, a page tree of one page (2, 3) and object 4 in a
// file whose cross-reference data is a stream: its rows for 0 to 4 are written.
kxt::XrefStreamFile onePageStreamFile(const std::string &catalogExtra, const std::string &fourth) {
  kxt::XrefStreamFile f;
  f.add(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
  f.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>");
  f.add(4, fourth);
  f.row(0, 0, 0xffff);
  for (int num = 1; num <= 4; num++) f.row(1, f.offsets[(size_t)num], 0);
  return f;
}

// A catalog (1), a page tree of one page (2, 3) and the given members (numbers 5 on) in
// object stream 4, whose data is not Flate data although its /Filter says so; the
// trailer's extra entries (an /Info naming a member, say) and a catalog entry naming
// members are given. The cross-reference data is a stream (object 5 + members).
std::string damagedObjectStream(int members, const std::string &trailerExtra, const std::string &catalogExtra) {
  const std::string data = "these bytes are no Flate data at all";
  kxt::XrefStreamFile f = onePageStreamFile(
      catalogExtra, "<< /Type /ObjStm /N " + std::to_string(members) + " /First 10 /Filter /FlateDecode /Length " +
                        std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  for (int i = 0; i < members; i++) f.row(2, 4, i);
  return f.finish(5 + members, trailerExtra);
}

// The number of object slots the files below declare (/Size): the highest number used
// is 109, the cross-reference stream.
constexpr int kDeclaredSize = 110;

// A sound file of two pages (simplePages: page objects 3 and 5) updated as a hybrid file
// does it: a classic section with the changed first page, which now has a square
// annotation (8), and the given plain objects; its trailer names, by /XRefStm, a
// cross-reference stream (109) that lists only the object stream holding the annotation
// (7), the annotation and itself. The numbers between, 9 (or after the plain objects) to
// 108, are listed nowhere.
std::string hybridUpdate(const std::string &pageExtra, const std::vector<std::pair<int, std::string>> &plain) {
  const int xrefNum = kDeclaredSize - 1;
  kxt::XrefStreamFile f;
  f.bytes = kxt::simplePages(2);
  f.add(7, kxt::streamObject("/Type /ObjStm /N 1 /First 4",
                             "8 0 << /Type /Annot /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] >>"));
  f.row(1, f.offsets[7], 0);
  f.row(2, 7, 0);
  std::string file = f.finish(xrefNum, "/Index [7 2 " + std::to_string(xrefNum) + " 1]");
  // The stream is found through /XRefStm, not through a startxref of its own.
  file.erase(file.rfind("startxref\n"));
  std::vector<std::pair<int, std::string>> classic = {
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R /Annots [8 0 R] " + pageExtra + " >>"}};
  classic.insert(classic.end(), plain.begin(), plain.end());
  return kxt::appendUpdate(file, classic, kDeclaredSize, 1, "/XRefStm " + std::to_string(f.offsets[(size_t)xrefNum]));
}

// A file of one page whose only cross-reference section is a stream that lists objects 0
// to 4 (4 is the document information) and itself (109): the numbers 5 to 108 are listed
// nowhere.
std::string streamWithGap() {
  const int xrefNum = kDeclaredSize - 1;
  kxt::XrefStreamFile f = onePageStreamFile("", "<< /Producer (a test) >>");
  return f.finish(xrefNum, "/Index [0 5 " + std::to_string(xrefNum) + " 1] /Info 4 0 R");
}

// Writes bytes to the file name in the tool's folder and runs the tool on it into out.pdf
// (removed first, so a run that writes nothing leaves nothing); *out gets its path.
kxt::RunResult rotateFresh(const kxt::Tool &t, const std::string &name, const std::string &bytes, std::string *out) {
  std::string in = t.path(name);
  *out = t.path("out.pdf");
  kxt::writeFile(in, bytes);
  std::filesystem::remove(*out);
  return t.rotate(in, *out);
}

}  // namespace

TEST(TurnleafDamagedInput, UnreadableObjectsAreWrittenAsNullAndCounted) {
  kxt::PdfBuilder plain;
  plain.add("<< /Type /Catalog /Pages 2 0 R /Broken 4 0 R >>");
  plain.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  plain.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>");
  plain.add("<< 5 6 >>");   // no dictionary the parser takes
  struct Case {
    const char *name;
    std::string bytes;
    std::string line;   // the tool's line on standard error
  } cases[] = {
      {"info-in-damaged-stream.pdf", damagedObjectStream(1, "/Info 5 0 R", ""),
       "Turnleaf: 1 object could not be read and was written as null"},
      {"two-in-damaged-stream.pdf", damagedObjectStream(2, "/Info 5 0 R", "/Extra 6 0 R"),
       "Turnleaf: 2 objects could not be read and were written as null"},
      {"unparsable-object.pdf", plain.build(), "Turnleaf: 1 object could not be read and was written as null"},
  };
  kxt::Tool t;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    kxt::RunResult r = rotateFresh(t, c.name, c.bytes, &out);
    EXPECT_EQ(r.status, 0) << r.err;
    // The result is the last line on standard output, as on every run.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "0\n") << r.out;
    // The tool's line is the last on standard error, after the engine's own messages.
    std::string lastLine = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(lastLine, c.line + "\n") << r.err;
    EXPECT_EQ(r.err.find("Turnleaf: "), r.err.size() - lastLine.size()) << "one line of the tool's own: " << r.err;
    ASSERT_TRUE(kxt::fileExists(out));
    if (kxt::haveTool("qpdf")) {
      std::string report;
      EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << report;
    }
  }
  // A sound file says nothing.
  std::string in = t.path("sound.pdf"), out = t.path("out.pdf");
  kxt::writeFile(in, kxt::simplePages(1));
  kxt::RunResult r = t.rotate(in, out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(TurnleafDamagedInput, NumbersListedNowhereAreNoErrorAndNotCounted) {
  struct Case {
    const char *name;
    std::string bytes;
    int pages;
    bool sound;         // qpdf finds nothing wrong with the input
    std::string err;    // the run's whole standard error
  } cases[] = {
      {"hybrid-update.pdf", hybridUpdate("", {}), 2, true, ""},
      {"stream-with-gap.pdf", streamWithGap(), 1, true, ""},
      // An object that the page refers to and that cannot be read is still counted, and
      // only it: the numbers listed nowhere add nothing.
      {"hybrid-update-unreadable.pdf", hybridUpdate("/Broken 9 0 R", {{9, "<< 5 6 >>"}}), 2, false,
       "Turnleaf: 1 object could not be read and was written as null\n"},
  };
  kxt::Tool t;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, report;
    kxt::RunResult r = rotateFresh(t, c.name, c.bytes, &out);
    if (c.sound && kxt::haveTool("qpdf")) {
      EXPECT_TRUE(kxt::qpdfCheck(t.path(c.name), &report)) << report;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    if (c.sound) {
      EXPECT_EQ(r.err, c.err);
    } else {
      // The engine's own lines for the object it could not read come first.
      ASSERT_GE(r.err.size(), c.err.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << r.err;
      EXPECT_EQ(r.err.find("cannot find object"), std::string::npos) << r.err;
    }
    ASSERT_TRUE(kxt::fileExists(out));
    if (!kxt::haveTool("qpdf")) continue;
    EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << report;
    EXPECT_EQ(kxt::pdfinfoRotations(out), std::vector<int>((size_t)c.pages, 0));
    if (c.pages == 2) {
      // The update's annotation, from its object stream, is still on the first page.
      kxt::Judged annots = kxt::pikepdfAnnots(out);
      ASSERT_TRUE(annots.ok) << annots.err;
      EXPECT_EQ(annots.out.rfind("0 0 /Square rect=[10 10 50 50] ", 0), 0u) << annots.out;
    }
  }
}

TEST(TurnleafDamagedInput, ARepairFoundWhilePagesLoadNeverLeavesAStaleOutput) {
  struct Case {
    const char *name;
    std::string header;   // what stands where the note's "4 0 obj" stood
    int code;
  } cases[] = {
      // The note claims the catalog's number: the repaired file's catalog is the note,
      // which has no page tree.
      {"takes-catalog-number.pdf", "1 0 obj", 1},
      // The note claims a number nothing uses: the repaired file has its catalog and page
      // but loses the note.
      {"takes-free-number.pdf", "9 0 obj", 0},
  };
  kxt::Tool t;
  for (const Case &c : cases) {
    std::string in = t.path(c.name);
    kxt::writeFile(in, noteWithHeader(c.header));
    std::string out = t.path("out.pdf");
    std::filesystem::remove(out);
    kxt::RunResult r = t.rotate(in, out);
    EXPECT_EQ(r.status, c.code) << c.name << ": " << r.err;
    EXPECT_EQ(kxt::fileExists(out), c.code == 0) << c.name;
    if (c.code == 0 && kxt::haveTool("qpdf")) {
      std::string report;
      EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << c.name << ": " << report;
      kxt::RunResult pages = kxt::run({"qpdf", "--show-npages", out});
      EXPECT_EQ(pages.out, "1\n") << c.name;
    }
  }
}

TEST(TurnleafDamagedInput, AStreamWithABadLengthKeepsItsData) {
  if (!kxt::haveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const std::string data = "0 0 m 10 10 l S";
  kxt::Tool t;
  for (const char *length : {"-5", "99999999999"}) {
    kxt::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");                                         // 1
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");                                 // 2
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Annots [5 0 R] >>");  // 3
    b.add(std::string("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length ") + length +
          " >>\nstream\n" + data + "\nendstream");                                    // 4
    b.add("<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /AP << /N 4 0 R >> >>");  // 5
    std::string in = t.path("bad-length.pdf"), out = t.path("out.pdf");
    kxt::writeFile(in, b.build());
    std::filesystem::remove(out);
    kxt::RunResult r = t.rotate(in, out);
    ASSERT_EQ(r.status, 0) << length << ": " << r.err;
    std::string report;
    EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << length << ": " << report;
    // An absurd length reads to the end of the file, as the engine reads the stream.
    kxt::RunResult form = kxt::run({"qpdf", "--show-object=4", "--raw-stream-data", out});
    EXPECT_EQ(form.out.compare(0, data.size(), data), 0) << length << ": " << form.out << form.err;
  }
}
