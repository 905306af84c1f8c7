// The rotation tool on forms whose buttons have no appearance: every push button, check box
// and radio button comes out with appearance forms that independent readers parse and draw
// (the mark only in the on state and inside its box, captions inside the button and
// centred), on turned pages and turned widgets too; a second run changes nothing; broken
// buttons never stop the tool. The judge is form_judge.py (pikepdf, poppler, qpdf).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "turnleaf_tool.h"

using kxt::RunResult;
using kxt::Tool;

namespace {

const std::string kJudge = std::string(KX_SOURCE_DIR) + "/tests/turnleaf/form_judge.py";
const std::string kForms = std::string(KX_SOURCE_DIR) + "/tests/fixtures/forms/";
const std::string kProducerForms = std::string(KX_SOURCE_DIR) + "/tests/turnleaf/producer_forms.py";

// Runs the judge; its findings, one a line, end with "checked N buttons".
std::string judge(const std::string &what, const std::string &pdf, const std::string &work) {
  return kxt::runJudge(kJudge, what, pdf, work);
}

std::string widget(const std::string &entries) { return "<< /Type /Annot /Subtype /Widget /F 4 " + entries + " >>"; }

// An object of a generated form: a widget that is a field of its own (listed in /Annots
// and /Fields), a kid widget (/Annots only), a field node (/Fields only) or any other
// object.
enum Role { FIELD, KID, NODE, OTHER };
struct Entry {
  Role role;
  std::string body;
};

// A two-page form, the second page turned: objects 1 catalog, 2 pages, 3 and 4 the pages,
// 5 the form, 6 Helvetica, 7 ZapfDingbats; the entries from 8 on, the annotations among
// them on page 1 up to entry `split`, on page 2 after it. "@N" in a body names entry N.
std::string formDoc(const std::vector<Entry> &entries, size_t split) {
  kxt::PdfBuilder b;
  std::string annots1, annots2, fields;
  for (size_t i = 0; i < entries.size(); i++) {
    std::string ref = std::to_string(8 + i) + " 0 R ";
    if (entries[i].role == FIELD || entries[i].role == KID) (i < split ? annots1 : annots2) += ref;
    if (entries[i].role == FIELD || entries[i].role == NODE) fields += ref;
  }
  b.add("<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [" + annots1 + "] >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Rotate 90 /Annots [" + annots2 + "] >>");
  b.add("<< /Fields [" + fields + "] /DR << /Font << /Helv 6 0 R /ZaDb 7 0 R >> >> /DA (/Helv 0 Tf 0 g) >>");
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /Name /Helv >>");
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Name /ZaDb >>");
  for (const Entry &e : entries) {
    std::string text = e.body;
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      size_t end = at + 1;
      while (end < text.size() && isdigit((unsigned char)text[end])) end++;
      text.replace(at, end - at, std::to_string(8 + std::stoi(text.substr(at + 1, end - at - 1))));
    }
    b.add(text);
  }
  return b.build();
}

// Sets an environment variable for the tool runs of one test.
struct ScopedEnv {
  std::string name, old;
  bool had;
  ScopedEnv(const std::string &n, const std::string &value) : name(n) {
    const char *v = getenv(n.c_str());
    had = v != nullptr;
    old = v ? v : "";
    setenv(n.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// The lines of a run's standard error that report an error (warnings aside).
std::string errorLines(const std::string &err) {
  std::string found, line;
  std::istringstream in(err);
  while (std::getline(in, line)) {
    std::string lower = line;
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    if (lower.find("error") != std::string::npos) found += line + "\n";
  }
  return found;
}

// A form with every widget's appearance taken away (/AS and /V kept) through the tool:
// it draws them again, showing exactly the states the file holds and the values of its
// fields, with nothing on standard error but warnings; the output passes qpdf's check
// and a second run changes nothing.
void expectDrawnAsFilledIn(const Tool &t, const std::string &original, const std::string &name) {
  std::string in = t.path(name + ".pdf"), out = t.path(name + ".out.pdf"), again = t.path(name + ".again.pdf");
  RunResult p = kxt::run({"/usr/bin/python3", kJudge, "prepare-ap", original, in});
  ASSERT_EQ(p.status, 0) << p.err;
  RunResult r = t.rotate(in, out, {"-log", "0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(errorLines(r.err), "") << r.err;
  EXPECT_TRUE(kxt::sanitizerQuiet(r)) << r.err;
  RunResult r2 = t.rotate(out, again, {"-log", "0"});
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(kxt::readFile(out) == kxt::readFile(again)) << "the second run changed the file";
  std::string report;
  EXPECT_TRUE(kxt::qpdfCheck(out, &report)) << report;
  RunResult judged = kxt::run({"/usr/bin/python3", kJudge, "states", original, out, workDir(t, name)});
  EXPECT_TRUE(kxt::judgedClean(judged.status == 0 ? judged.out : "judge failed: " + judged.out + judged.err));
}

}  // namespace

TEST(TurnleafForms, RealFormsGetAppearancesThatReadersDraw) {
  if (!kxt::haveJudges()) GTEST_SKIP() << "pikepdf, poppler or qpdf missing";
  struct Case {
    const char *file;
    std::vector<std::string> turn;   // options of the judge's prepare step
  } cases[] = {
      {"okular-additionalFormActions", {}},
      {"okular-visibilitytest", {}},
      {"qpdf-appearances-1", {}},
      {"okular-visibilitytest", {"--page-rotate", "90"}},
      {"qpdf-appearances-1", {"--page-rotate", "270"}},
      {"okular-additionalFormActions", {"--mk-rotate", "90"}},
      {"okular-visibilitytest", {"--mk-rotate", "180"}},
      {"qpdf-appearances-1", {"--mk-rotate", "270"}},
      {"qpdf-appearances-1", {"--page-rotate", "90", "--mk-rotate", "90"}},
  };
  Tool t;
  int n = 0;
  for (const Case &c : cases) {
    std::string name = std::string(c.file) + "-" + std::to_string(n++);
    SCOPED_TRACE(name);
    std::string in = t.path(name + ".pdf");
    std::vector<std::string> prepare{"/usr/bin/python3", kJudge, "prepare", kForms + c.file + ".pdf", in};
    prepare.insert(prepare.end(), c.turn.begin(), c.turn.end());
    RunResult p = kxt::run(prepare);
    ASSERT_EQ(p.status, 0) << p.err;
    // Without appearances the judge finds every button bare.
    EXPECT_NE(judge("check", in, workDir(t, name + "-in")).find("no /AP /N"), std::string::npos);
    std::string out = rotateTwice(t, in, name);
    EXPECT_TRUE(kxt::judgedClean(judge("check", out, workDir(t, name))));
  }
}

TEST(TurnleafForms, RealFormsShowWhatWasFilledIn) {
  // Real forms with every widget's appearance taken away (their /AS and /V kept): the tool
  // draws them again, showing exactly the states the file holds and the values of its
  // fields, with nothing on standard error but warnings; a second run changes nothing.
  if (!kxt::haveJudges()) GTEST_SKIP() << "pikepdf, poppler or qpdf missing";
  Tool t;
  // The fonts some fields name without embedding them.
  std::string fonts = t.path("fonts");
  kxt::run({"mkdir", "-p", fonts});
  for (const char *f : {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})
    kxt::run({"ln", "-s", f, fonts + "/"});
  ScopedEnv env("KX_FONTS_DIR", fonts);
  for (const char *file :
       {"okular-additionalFormActions", "okular-visibilitytest", "qpdf-appearances-1", "reportlab-form", "pypdf-pdflatex-forms"}) {
    SCOPED_TRACE(file);
    expectDrawnAsFilledIn(t, kForms + file + ".pdf", file);
  }
}

TEST(TurnleafForms, GeneratedButtonsOfEveryKind) {
  if (!kxt::haveJudges()) GTEST_SKIP() << "pikepdf, poppler or qpdf missing";
  std::vector<Entry> e = {
      // Push buttons: bevelled with an automatic size, inset with a UTF-16 caption, solid
      // with a border, turned a quarter (tall), upside down.
      {FIELD, widget("/FT /Btn /Ff 65536 /T (send) /Rect [20 340 160 370] /DA (/Helv 0 Tf 0 g) "
                     "/MK << /BG [0.8 0.8 1] /BC [0 0 0.5] /CA (Send) >> /BS << /S /B /W 2 >>")},
      {FIELD, widget("/FT /Btn /Ff 65536 /T (ete) /Rect [180 340 300 366] /DA (/Helv 10 Tf 0 0 1 rg) "
                     "/MK << /BG [0.9] /CA <FEFF00C9007400E9> >> /BS << /S /I /W 1 >>")},
      {FIELD, widget("/FT /Btn /Ff 65536 /T (reset) /Rect [20 300 120 324] /DA (/Helv 12 Tf 0 g) "
                     "/MK << /BC [1 0 0] /CA (Reset) >>")},
      {FIELD, widget("/FT /Btn /Ff 65536 /T (ok) /Rect [360 200 384 320] /DA (/Helv 12 Tf 0 g) "
                     "/MK << /BG [0.7] /CA (OK) /R 90 >>")},
      {FIELD, widget("/FT /Btn /Ff 65536 /T (back) /Rect [200 300 300 324] /DA (/Helv 12 Tf 0 g) "
                     "/MK << /BG [0.7] /CA (Back) /R 180 >>")},
      // Check boxes: the captions of real forms, sizes, a value that turns one on.
      {FIELD, widget("/FT /Btn /T (c8) /Rect [20 250 40 270] /DA (/ZaDb 0 Tf 0 g) /MK << /CA (8) /BG [1] /BC [0] >>")},
      {FIELD, widget("/FT /Btn /T (c4) /Rect [60 250 74 264] /DA (0.18 0.2 0.21 rg /ZaDi 0 Tf) /MK << /CA (4) >>")},
      {FIELD, widget("/FT /Btn /T (cnone) /Rect [100 250 130 280] /DA (/Helv 9 Tf 0 0 1 rg) /V /Yes")},
      {FIELD, widget("/FT /Btn /T (cl) /Rect [150 250 170 270] /DA (/ZaDb 0 Tf 0 g) /MK << /CA (l) /BG [1] /BC [0] >>")},
      {FIELD, widget("/FT /Btn /T (c90) /Rect [190 250 230 270] /DA (/ZaDb 0 Tf 0 g) /MK << /CA (8) /R 90 /BC [0] >>")},
      // A radio group with export values (the first and third share one), and its kids.
      {NODE, "<< /FT /Btn /Ff 49152 /T (group) /V /1 /Opt [(a) (b) (a)] /DA (/ZaDb 0 Tf 1 0 0 rg) "
             "/Kids [@11 0 R @12 0 R @13 0 R] >>"},
      {KID, widget("/Parent @10 0 R /Rect [20 200 38 218] /MK << /CA (l) /BG [1] /BC [0] >> /BS << /W 1 >>")},
      {KID, widget("/Parent @10 0 R /Rect [50 200 68 218] /MK << /CA (l) /BG [1] /BC [0] >> /BS << /W 1 /S /I >>")},
      {KID, widget("/Parent @10 0 R /Rect [80 200 98 218] /MK << /CA (1) /BG [1] /BC [0] >>")},
      // On the turned page: a check box, a radio button and a push button.
      {FIELD, widget("/FT /Btn /T (pc) /Rect [20 20 44 44] /DA (/ZaDb 0 Tf 0 g) /MK << /CA (8) /BC [0] >>")},
      {FIELD, widget("/FT /Btn /Ff 49152 /T (pr) /Rect [60 20 80 40] /DA (/ZaDb 0 Tf 0 g) /MK << /CA (l) /BC [0] >>")},
      {FIELD, widget("/FT /Btn /Ff 65536 /T (pp) /Rect [100 20 200 44] /DA (/Helv 12 Tf 0 g) /MK << /BG [0.8] /CA (Turn) >>")},
  };
  Tool t;
  kxt::writeFile(t.path("buttons.pdf"), formDoc(e, 14));
  std::string out = rotateTwice(t, t.path("buttons.pdf"), "buttons");
  EXPECT_TRUE(kxt::judgedClean(judge("check", out, workDir(t, "buttons"))));
}

TEST(TurnleafForms, RadioGroupsShowOneKidOnUnderNamesApart) {
  // Radio groups without appearances whose kids' /AS, /Opt and /Kids would leave two kids
  // with one on state, several kids on, or none on where the file selects one: after the
  // tool every kid has an on state of its own, the expected kid alone is on (/AS, /V and
  // poppler's dot agree), and a second run changes nothing. The field is entry 0, its
  // kids the entries from 1 on; the first `split` entries lie on page 1, the others on
  // the turned page 2.
  if (!kxt::haveJudges()) GTEST_SKIP() << "pikepdf, poppler or qpdf missing";
  struct Case {
    const char *what;
    std::string field;               // the field's entries besides /FT, /Ff, /T, /DA
    std::string listed;              // per kid, '1' where /Kids lists it; "" for a /Kids 5
    std::vector<std::string> kids;   // each kid's own entries
    size_t split;
    int on;                          // the entry of the kid that is on
  } cases[] = {
      {"a kid without /AS after one Off", "/V /Yes", "11", {"/AS /Off", ""}, 3, 2},
      {"a kid without /AS after two Off", "/V /Yes", "111", {"/AS /Off", "/AS /Off", ""}, 3, 3},
      {"two kids whose /AS names the value", "/V /Yes", "111", {"/AS /Yes", "/AS /Yes", ""}, 2, 1},
      {"an /AS that is another kid's /Opt name", "/V /1 /Opt [(a) (b) (c)]", "111", {"/AS /1", "", ""}, 4, 1},
      {"kids that share an export value", "/V /0 /Opt [(a) (b) (a)]", "111", {"", "", ""}, 4, 1},
      {"a /Kids that is no array", "/V /Yes", "", {"", "", ""}, 3, 1},
      {"kids missing from /Kids", "/V /Yes", "100", {"/AS /Off", "", ""}, 3, 2},
  };
  Tool t;
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "radio" + std::to_string(n++);
    std::string list;
    for (size_t i = 0; i < c.listed.size(); i++)
      if (c.listed[i] == '1') list += "@" + std::to_string(i + 1) + " 0 R ";
    std::vector<Entry> e = {{NODE, "<< /FT /Btn /Ff 49152 /T (g) /DA (/ZaDb 0 Tf 0 g) " + c.field +
                                       (c.listed.empty() ? " /Kids 5" : " /Kids [" + list + "]") + " >>"}};
    for (size_t i = 0; i < c.kids.size(); i++) {
      std::string x = std::to_string(20 + 40 * i), x1 = std::to_string(40 + 40 * i);
      e.push_back({KID, widget("/Parent @0 0 R /Rect [" + x + " 200 " + x1 + " 220] /MK << /CA (l) /BC [0] /BG [1] >> " +
                               c.kids[i])});
    }
    kxt::writeFile(t.path(name + ".pdf"), formDoc(e, c.split));
    std::string out = rotateTwice(t, t.path(name + ".pdf"), name);
    RunResult judged = kxt::run({"/usr/bin/python3", kJudge, "radio", out, workDir(t, name), std::to_string(8 + c.on)});
    EXPECT_TRUE(kxt::judgedClean(judged.status == 0 ? judged.out : "judge failed: " + judged.out + judged.err));
  }
}

TEST(TurnleafForms, BrokenButtonsNeverStopTheTool) {
  if (!kxt::haveJudges()) GTEST_SKIP() << "pikepdf, poppler or qpdf missing";
  std::vector<Entry> e = {
      // Parents that loop, with and without the field entries on the widget itself.
      {NODE, "<< /Parent @0 0 R /Kids [@1 0 R @0 0 R] /Opt [(a) (b)] >>"},
      {KID, widget("/FT /Btn /Ff 49152 /Parent @0 0 R /Rect [10 10 30 30] /MK << /CA (l) >>")},
      {KID, widget("/Parent @0 0 R /Rect [40 10 60 30]")},
      // /Opt of the wrong kinds and lengths.
      {NODE, "<< /FT /Btn /Kids [@4 0 R @5 0 R] /Opt 5 >>"},
      {KID, widget("/Parent @3 0 R /Rect [70 10 90 30]")},
      {KID, widget("/Parent @3 0 R /Rect [100 10 120 30] /Opt [1 /x [2]]")},
      // /MK entries of the wrong kinds, state dictionaries that are streams.
      {FIELD, widget("/FT /Btn /Rect [10 40 30 60] /MK << /BG 7 /BC (x) /CA 3 /R (a) >>")},
      {FIELD, widget("/FT /Btn /Ff 65536 /Rect [40 40 90 60] /MK 5 /DA (/Helv 9 Tf 0 g)")},
      {FIELD, widget("/FT /Btn /Rect [100 40 120 60] /AP @20 0 R")},
      {FIELD, widget("/FT /Btn /Rect [130 40 150 60] /AP << /N @20 0 R /D @20 0 R >>")},
      // Border widths huge, negative, of the wrong kind.
      {FIELD, widget("/FT /Btn /Ff 65536 /Rect [10 70 110 90] /DA (/Helv 0 Tf 0 g) /MK << /BC [0] /CA (Big) >> "
                     "/BS << /S /B /W 99999999999999999999999999.0 >>")},
      {FIELD, widget("/FT /Btn /Rect [120 70 140 90] /MK << /BC [0] /BG [1] >> /BS << /W -5 >>")},
      {FIELD, widget("/FT /Btn /Ff 32768 /Rect [150 70 170 90] /MK << /BC [0] /CA (l) >> /BS << /W (wide) /S 5 >>")},
      // DA strings without a font, a caption with zero bytes, odd rectangles.
      {FIELD, widget("/FT /Btn /Rect [10 100 30 120] /DA (0 0 1 rg)")},
      {FIELD, widget("/FT /Btn /Ff 65536 /Rect [40 100 90 120] /DA (1 g) /MK << /CA (x) >>")},
      {FIELD, widget("/FT /Btn /Ff 65536 /Rect [100 100 200 120] /DA (/Helv 9 Tf 0 g) /MK << /CA <41000042002900> >>")},
      {FIELD, widget("/FT /Btn /Rect [230 130 210 100] /DA (/ZaDb 0 Tf 0 g)")},
      {FIELD, widget("/FT /Btn /Rect [0 0 0 0]")},
      {FIELD, widget("/FT /Btn /Ff 65536")},
      {FIELD, widget("/FT /Btn /Ff 49152 /Rect 5 /MK << /CA (l) >>")},
      {OTHER, "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 3 >>\nstream\n0 g\nendstream"},
      // Radio fields that list each other's kids: direct parents, and fields of their own.
      {KID, widget("/Parent << /FT /Btn /Ff 49152 /Kids [@22 0 R] >> /Rect [160 10 180 30]")},
      {KID, widget("/Parent << /FT /Btn /Ff 49152 /Kids [@21 0 R] >> /Rect [190 10 210 30]")},
      {NODE, "<< /FT /Btn /Ff 49152 /T (x) /V /Yes /Kids [@24 0 R @26 0 R] >>"},
      {KID, widget("/Parent @23 0 R /Rect [220 10 240 30]")},
      {NODE, "<< /FT /Btn /Ff 49152 /T (y) /V /Yes /Kids [@26 0 R @24 0 R] >>"},
      {KID, widget("/Parent @25 0 R /Rect [250 10 270 30]")},
  };
  Tool t;
  std::string doc = formDoc(e, e.size());
  kxt::writeFile(t.path("broken.pdf"), doc);
  std::string out = rotateTwice(t, t.path("broken.pdf"), "broken");
  EXPECT_TRUE(kxt::judgedClean(judge("streams", out, workDir(t, "broken"))));
}

TEST(TurnleafForms, FieldsWhoseFontsDrLacksShowTheirValues) {
  // Forms made as producers make them (no /DR at all, a DA naming /Helvetica or the empty
  // name, /DR holding another font than the DA names, kids that share a field, radio kids
  // with no names of their own), with every widget's appearance taken away: every visible
  // widget gets one, each value is read back inside its box, every radio group's kids have
  // on states of their own with the kid /V names on; the file passes qpdf's check and a
  // second run changes nothing.
  if (!kxt::haveJudges()) GTEST_SKIP() << "pikepdf, poppler or qpdf missing";
  Tool t;
  std::string made = t.path("made");
  kxt::run({"mkdir", "-p", made});
  RunResult m = kxt::run({"/usr/bin/python3", kProducerForms, made});
  ASSERT_EQ(m.status, 0) << m.err;
  for (const char *file : {"no-dr", "other-dr", "plain"}) {
    SCOPED_TRACE(file);
    expectDrawnAsFilledIn(t, made + "/" + file + ".pdf", file);
  }
}
