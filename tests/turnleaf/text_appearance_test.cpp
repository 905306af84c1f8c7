// The rotation tool on free texts, text fields and choice fields without appearances: each
// gets an /AP /N form that pikepdf parses and poppler draws without complaint, with its
// text inside its box (placed by qpdf's flattening and found by pdftotext), aligned as /Q
// says, comb characters one a cell, multiline breaks where the font file's advances put
// them, Korean values read back as written; free texts gain popups; a second run changes
// nothing. The judge is text_judge.py (pikepdf, poppler, qpdf, fontTools).
#include <gtest/gtest.h>

#include <string>

#include "turnleaf_tool.h"

using kxt::Tool;

namespace {

const std::string kJudge = std::string(KX_SOURCE_DIR) + "/tests/turnleaf/text_judge.py";

}  // namespace

TEST(TurnleafText, FreeTextsAndFieldsGetAppearancesThatReadersDraw) {
  if (!kxt::haveJudges()) GTEST_SKIP() << "pikepdf, fontTools, poppler or qpdf missing";
  Tool t;
  std::string in = t.path("text.pdf");
  kxt::RunResult made = kxt::run({"/usr/bin/python3", kJudge, "make", in});
  ASSERT_EQ(made.status, 0) << made.err;
  // Without appearances the judge finds every annotation bare.
  std::string bare = kxt::runJudge(kJudge, "check", in, kxt::workDir(t, "in"));
  EXPECT_NE(bare.find("no /AP /N"), std::string::npos) << bare;

  std::string out = kxt::rotateTwice(t, in, "text");
  EXPECT_TRUE(kxt::judgedClean(kxt::runJudge(kJudge, "check", out, kxt::workDir(t, "out"))));
}

TEST(TurnleafText, FieldValuesShowInEveryScriptThroughTheFontsFormsName) {
  // The /DR fonts real forms carry (Acrobat's Helv, InDesign's Helv without /Encoding, the
  // Korean form fonts on UniKS-UCS2-H and KSCms-UHC-H, embedded subset fonts on Identity-H
  // and on WinAnsi) filled in Latin-1, Korean, Greek and CJK: each value is drawn in its
  // DA's font where that font shows it, else in the font the tool makes that does, and
  // reads back as itself inside its box; combo and list boxes show the display text of
  // the picked option; empty or malformed colour arrays paint nothing. The judge is
  // script_forms.py (pikepdf, fontTools, poppler, qpdf).
  if (!kxt::haveJudges()) GTEST_SKIP() << "pikepdf, fontTools, poppler or qpdf missing";
  const std::string judge = std::string(KX_SOURCE_DIR) + "/tests/turnleaf/script_forms.py";
  Tool t;
  std::string in = t.path("scripts.pdf");
  kxt::RunResult made = kxt::run({"/usr/bin/python3", judge, "make", in});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string out = kxt::rotateTwice(t, in, "scripts");
  EXPECT_TRUE(kxt::judgedClean(kxt::runJudge(judge, "check", out, kxt::workDir(t, "scripts"))));
}
