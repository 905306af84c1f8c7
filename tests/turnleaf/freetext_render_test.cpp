// The rotation tool on free texts, callouts and typewriter texts made by pikepdf without
// appearances, whose /DA font (/Helv, /Helvetica, /F1, /Cour) lies in the page's
// resources, in the form's /DR, in the annotation's own /DR or nowhere, on pages turned
// 0, 90, 180 and 270 with boxes off the origin, at border widths 0, 1, 2, 4 and 8, with
// Korean texts and a note smaller than its icon. Every one gets an appearance and a
// popup; the judge (freetext_judge.py: qpdf, poppler, PIL, pikepdf) reads each text inside
// its box and finds no glyph cut by its clip; a second run changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "turnleaf_tool.h"

using kxt::Tool;

namespace {

const std::string kJudge = std::string(KX_SOURCE_DIR) + "/tests/turnleaf/freetext_judge.py";

}  // namespace

TEST(TurnleafFreeText, EveryFontPlacementDrawsTheWholeTextInsideItsBox) {
  if (!kxt::haveJudges()) GTEST_SKIP() << "pikepdf, fontTools, poppler or qpdf missing";
  Tool t;
  kxt::RunResult made = kxt::run({"/usr/bin/python3", kJudge, "make", t.path("")});
  ASSERT_EQ(made.status, 0) << made.err;
  // Without appearances the judge finds every annotation bare.
  std::string bare = kxt::runJudge(kJudge, "check", t.path("nowhere.pdf"), kxt::workDir(t, "bare"));
  EXPECT_NE(bare.find("no /AP /N"), std::string::npos) << bare;

  for (const std::string placement : {"page", "dr", "annotdr", "nowhere"}) {
    SCOPED_TRACE(placement);
    std::string out = kxt::rotateTwice(t, t.path(placement + ".pdf"), placement);
    EXPECT_TRUE(kxt::judgedClean(kxt::runJudge(kJudge, "check", out, kxt::workDir(t, placement))));
  }
}
