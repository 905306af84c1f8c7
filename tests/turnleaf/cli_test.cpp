// The rotation tool's command line, daily log, result line and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "pdf_fixture.h"
#include "turnleaf_tool.h"

using kxt::RunResult;
using kxt::Tool;

TEST(TurnleafCli, VersionAndHelpAreSingleArgumentRequests) {
  Tool t;
  RunResult ver = t.run({"-ver"});
  EXPECT_EQ(ver.status, 0);
  EXPECT_TRUE(std::regex_match(ver.out, std::regex(R"(Version: 1\.0\.0\.1[A-Z][a-z]{2} [ 1-3][0-9] \d{4}\n)")))
      << ver.out;
  RunResult help = t.run({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "[-log] Using Log X\n");
  // With more arguments "-ver" is no request: the paths are missing.
  RunResult notVer = t.run({"-ver", "-log", "1"});
  EXPECT_EQ(notVer.out, "1002\n");
  EXPECT_EQ(notVer.status, 1002 & 0xFF);
  EXPECT_EQ(t.logText().find("Version"), std::string::npos);
}

TEST(TurnleafCli, ResultCodesOfArgumentChecks) {
  Tool t;
  kxt::writeFile(t.path("in.pdf"), kxt::simplePages(1));
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{}, 1002},
      {{"-inpdf", t.path("in.pdf")}, 1002},
      {{"-outpdf", t.path("out.pdf")}, 1002},
      {{"-inpdf", t.path("missing.pdf"), "-outpdf", t.path("out.pdf")}, 1003},
      {{"-inpdf", t.path("in.pdf"), "-outpdf"}, 1002},
      {{"-outpdf", t.path("x.pdf"), "-inpdf", t.path("missing.pdf"), "-outpdf", t.path("out.pdf")}, 1003},
      {{"stray", "-inpdf", t.path("in.pdf"), "word", "-outpdf", t.path("out.pdf"), "-log"}, 0},
  };
  for (const Case &c : cases) {
    RunResult r = t.run(c.args);
    EXPECT_EQ(r.out, std::to_string(c.code) + "\n");
    // The exit status is the code's low byte, never 0 for a failure.
    EXPECT_EQ(r.status, c.code & 0xFF);
  }
  EXPECT_FALSE(kxt::fileExists(t.path("x.pdf")));
}

TEST(TurnleafCli, LogLinesFollowTheLogLevel) {
  Tool t;
  RunResult r = t.run({"-inpdf", t.path("a.pdf"), "-log", "1"});
  EXPECT_EQ(r.out, "1002\n");
  std::string log = t.logText();
  std::regex lines(
      R"(\d{14} : \[Start\] =+\n)"
      R"(\d{14} : \[Turnleaf\] start=<[^>]*/a\.pdf><\(null\)><1>\n)");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;

  // Level 0, a last "-log" without value and a non-numeric level: no optional lines.
  Tool quiet;
  kxt::writeFile(quiet.path("in.pdf"), kxt::simplePages(1));
  for (auto extra : {std::vector<std::string>{"-log", "0"}, std::vector<std::string>{"-log", "abc"},
                     std::vector<std::string>{"-log"}}) {
    RunResult ok = quiet.rotate(quiet.path("in.pdf"), quiet.path("out.pdf"), extra);
    EXPECT_EQ(ok.out, "0\n");
  }
  EXPECT_EQ(quiet.logText(), "");

  Tool full;
  kxt::writeFile(full.path("in.pdf"), kxt::simplePages(2));
  RunResult ok = full.rotate(full.path("in.pdf"), full.path("out.pdf"), {"-log", "7"});
  EXPECT_EQ(ok.out, "0\n");
  std::string text = full.logText();
  EXPECT_NE(text.find("[Turnleaf] Argument Pass\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" : [Last Result] : <0>======================================\n"), std::string::npos) << text;
}

TEST(TurnleafCli, FailuresAreLoggedAtEveryLevelAndNeverExitZero) {
  Tool t;
  kxt::writeFile(t.path("in.pdf"), kxt::simplePages(1));
  std::string out = t.path("no-such-folder/out.pdf");
  RunResult r = t.rotate(t.path("in.pdf"), out);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.status, 1);
  std::string log = t.logText();
  EXPECT_NE(log.find("[Korvex_Document - SaveDocument] szOutPDF=<" + out + ">"), std::string::npos) << log;
  EXPECT_EQ(log.find("[Start]"), std::string::npos);
}

TEST(TurnleafCli, PasswordProtectedInput) {
  if (!kxt::haveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  Tool t;
  kxt::writeFile(t.path("plain.pdf"), kxt::simplePages(1));
  ASSERT_EQ(kxt::run({"qpdf", "--encrypt", "secret", "owner", "256", "--", t.path("plain.pdf"), t.path("in.pdf")})
                .status,
            0);
  RunResult r = t.rotate(t.path("in.pdf"), t.path("out.pdf"), {"-log", "1"});
  EXPECT_EQ(r.out, "105\n");
  EXPECT_EQ(r.status, 105);
  std::string log = t.logText();
  size_t open = log.find("[Korvex_Document - OpenDocument] szInPDF=<" + t.path("in.pdf") + ">");
  size_t last = log.find("[Last Result] : <105>");
  EXPECT_NE(open, std::string::npos) << log;
  EXPECT_NE(last, std::string::npos) << log;
  EXPECT_LT(open, last);
  EXPECT_FALSE(kxt::fileExists(t.path("out.pdf")));
}

TEST(TurnleafCli, WithoutLogFolderNothingIsLoggedAndTheRunIsTheSame) {
  Tool t(false);
  kxt::writeFile(t.path("in.pdf"), kxt::simplePages(1));
  RunResult r = t.rotate(t.path("in.pdf"), t.path("out.pdf"), {"-log", "1"});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(kxt::fileExists(t.path("Log")));
  EXPECT_TRUE(kxt::fileExists(t.path("out.pdf")));
}

TEST(TurnleafCli, LongPathsWork) {
  Tool t;
  std::string dir = t.path("");
  // Folders nested past 511 characters.
  for (int i = 0; i < 12; i++) {
    dir += std::string(60, 'a' + i) + "/";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  ASSERT_GT(dir.size(), 700u);
  kxt::writeFile(dir + "in.pdf", kxt::simplePages(2));
  RunResult r = t.rotate(dir + "in.pdf", dir + "out \xED\x95\x9C.pdf", {"-log", "1"});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_TRUE(kxt::fileExists(dir + "out \xED\x95\x9C.pdf"));
  EXPECT_NE(t.logText().find(dir + "in.pdf"), std::string::npos);
}

// Every failure says why on standard error, in one line of the tool's own after whatever
// the engine printed; standard output keeps only the result line and a success says
// nothing of the kind.
TEST(TurnleafCli, EveryFailureNamesItsReasonOnStandardError) {
  Tool t;
  const std::string in = t.path("in.pdf");
  kxt::writeFile(in, kxt::simplePages(2));
  kxt::writeFile(t.path("letter.pdf"), "Dear reader,\nthis is not a PDF.\n");
  kxt::writeFile(t.path("empty.pdf"), "");
  kxt::writeFile(t.path("a-file"), "");
  mkdir(t.path("folder.pdf").c_str(), 0755);
  kxt::writeFile(t.path("lost-page.pdf"), kxt::oddPageTree("9 0 R 3 0 R", "2"));
  kxt::PdfBuilder badIntent;
  badIntent.add("<< /Type /Catalog /Pages 2 0 R >>");
  badIntent.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  badIntent.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R] >>");
  badIntent.add("<< /Type /Annot /Subtype /Line /Rect [10 10 50 50] /L [10 10 50 50] /IT 5 >>");
  kxt::writeFile(t.path("bad-intent.pdf"), badIntent.build());
  kxt::PdfBuilder noPages;
  noPages.add("<< /Type /Catalog /Pages 2 0 R >>");
  noPages.add("<< /Type /Pages /Kids [] /Count 0 >>");
  kxt::writeFile(t.path("no-pages.pdf"), noPages.build());
  bool haveQpdf = kxt::haveTool("qpdf");
  if (haveQpdf)
    kxt::run({"qpdf", "--encrypt", "secret", "owner", "256", "--", in, t.path("locked.pdf")});

  const std::string out = t.path("out.pdf");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string line;   // the tool's line, a regular expression
  } cases[] = {
      {{}, 1002, "-inpdf and -outpdf are missing \\(Turnleaf -inpdf IN\\.pdf -outpdf OUT\\.pdf \\[-log N\\]\\)"},
      {{"-inpdf", in}, 1002, "-outpdf is missing .*"},
      {{"-outpdf", out, "-log", "1"}, 1002, "-inpdf is missing .*"},
      {{"-inpdf", in, "-outpdf"}, 1002, "-outpdf has no file name after it .*"},
      {{"-inpdf", t.path("missing.pdf"), "-outpdf", out}, 1003,
       "the input file '.*/missing\\.pdf' cannot be found: No such file or directory"},
      {{"-inpdf", t.path("letter.pdf"), "-outpdf", out}, 1,
       "the input file '.*/letter\\.pdf' is not a PDF document that can be read \\(.+\\)"},
      {{"-inpdf", t.path("empty.pdf"), "-outpdf", out}, 1, "cannot read the input file '.*/empty\\.pdf': the file is empty"},
      {{"-inpdf", t.path("folder.pdf"), "-outpdf", out}, 1,
       "cannot read the input file '.*/folder\\.pdf': it is a folder, not a file"},
      {{"-inpdf", t.path("no-pages.pdf"), "-outpdf", out}, 1,
       "the input file '.*/no-pages\\.pdf' has no pages; nothing was written"},
      {{"-inpdf", t.path("lost-page.pdf"), "-outpdf", out}, 201,
       "page 1 of 2 cannot be loaded \\(.+\\); nothing was written"},
      {{"-inpdf", t.path("bad-intent.pdf"), "-outpdf", out}, 1,
       "page 1 of 1 cannot be rotated \\(IT type is not string or name object\\); nothing was written"},
      {{"-inpdf", in, "-outpdf", t.path("no-such-folder/out.pdf")}, 1,
       "cannot write the output file '.*/no-such-folder/out\\.pdf': the folder '.*/no-such-folder' does not exist"},
      {{"-inpdf", in, "-outpdf", t.path("a-file/out.pdf")}, 1,
       "cannot write the output file '.*/a-file/out\\.pdf': '.*/a-file' is not a folder"},
      {{"-inpdf", in, "-outpdf", t.path("folder.pdf")}, 1,
       "cannot write the output file '.*/folder\\.pdf': it is a folder"},
      {{"-inpdf", t.path("locked.pdf"), "-outpdf", out}, 105,
       "the input file '.*/locked\\.pdf' needs a password to open; only documents that open without one can be "
       "rotated"},
  };
  for (const Case &c : cases) {
    if (c.code == 105 && !haveQpdf) continue;
    std::string name;
    for (const std::string &a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    RunResult r = t.run(c.args);
    EXPECT_EQ(r.out, std::to_string(c.code) + "\n");
    EXPECT_EQ(r.status, c.code & 0xFF);
    // The tool's line is the last line on standard error; the engine's lines, if any,
    // come before it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("(^|\n)Turnleaf: ([^\n]*)\n$"))) << r.err;
    EXPECT_TRUE(std::regex_match(m[2].str(), std::regex(c.line))) << m[2].str();
    EXPECT_EQ(r.err.find("Turnleaf: "), (size_t)m.position(0) + m[1].length()) << "one line of the tool's own";
    EXPECT_FALSE(kxt::fileExists(out));
  }
  RunResult ok = t.rotate(in, out);
  EXPECT_EQ(ok.out, "0\n");
  EXPECT_EQ(ok.err, "");
}

// When several pages fail, the tool's line names the first of them with that page's own
// reason, whatever failed after it; stderr holds no empty line (the layer's messages, which
// end in a line feed of their own, come one line each).
TEST(TurnleafCli, APageFailureNamesTheFirstFailedPageWithItsOwnReason) {
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] ";
  struct Case {
    const char *name;
    std::string page5, page7;   // the objects of pages 5 and 7 ("": the object is missing)
    int code;
  } cases[] = {
      {"not-a-dictionary-then-missing.pdf", "42", "", 201},
      {"missing-then-not-a-dictionary.pdf", "", "[1 2 3]", 201},
      // Page 7 loads, but the layer complains of its square's intent (a message that ends
      // in a line feed of its own).
      {"then-a-square-with-a-number-intent.pdf", "42",
       page + "/Annots [<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /IT 5 >>] >>", 201},
      // Page 7's line has an intent of a wrong kind: the run stops there, with code 1.
      {"then-a-line-with-a-number-intent.pdf", "42",
       page + "/Annots [<< /Type /Annot /Subtype /Line /Rect [10 10 50 50] /L [10 10 50 50] /IT 5 >>] >>", 1},
  };
  Tool t;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Pages 1 to 8 are objects 3 to 10; a missing page is listed as object 99, which the
    // file does not have.
    kxt::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("");
    std::string kids;
    for (int p = 1; p <= 8; p++) {
      std::string body = p == 5 ? c.page5 : p == 7 ? c.page7 : page + ">>";
      int num = b.add(body.empty() ? "<< >>" : body);
      kids += std::to_string(body.empty() ? 99 : num) + " 0 R ";
    }
    b.objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 8 >>";
    std::string file = b.build();
    std::string in = t.path(c.name), out = t.path("out.pdf");
    kxt::writeFile(in, file);
    RunResult r = t.rotate(in, out);
    EXPECT_EQ(r.out, std::to_string(c.code) + "\n");
    EXPECT_EQ(r.status, c.code & 0xFF);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("(^|\n)Turnleaf: ([^\n]*)\n$"))) << r.err;
    EXPECT_EQ(m[2].str(), "page 5 of 8 cannot be loaded (page 5 is not a dictionary); nothing was written") << r.err;
    EXPECT_EQ(r.err.find("\n\n"), std::string::npos) << "an empty line on standard error:\n" << r.err;
    EXPECT_NE(r.err.front(), '\n') << r.err;
    EXPECT_FALSE(kxt::fileExists(out));
  }
}
