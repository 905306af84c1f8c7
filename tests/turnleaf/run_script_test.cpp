// ./run.sh turnleaf, called from another folder: the paths given are the caller's, the
// program is the repository's build, and only that program is asked of the build, whose
// output stays out of sight unless it fails. The build step is a stand-in that records
// what it was asked (run_script.h), so the suite never builds anything; the tests run
// only where the tool under test is the build run.sh uses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "pdf_fixture.h"
#include "run_script.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

using kxt::RunScript;

std::string repo() { return RunScript::repo(); }

kxt::RunResult runSh(const RunScript &stubs, const std::string &cwd, const std::vector<std::string> &args,
                     const std::string &cmakeStatus = "0") {
  return kxt::run(stubs.argv(cwd, args, cmakeStatus));
}

class RunScriptTurnleaf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunScript::testsTheRepositoryBuild() || !kxt::fileExists(repo() + "/build/bin/Turnleaf"))
      GTEST_SKIP() << "run.sh runs the build in build/; these tests belong to another one";
  }
};

TEST_F(RunScriptTurnleaf, TurnleafFromAnotherFolderTakesThePathsOfThatFolder) {
  RunScript stubs;
  kxt::TempDir work;
  fs::create_directories(work.file("docs"));
  kxt::writeFile(work.file("docs/in.pdf"), kxt::simplePages(2, "/Rotate 90"));

  kxt::RunResult r = runSh(stubs, work.path, {"turnleaf", "-inpdf", "docs/in.pdf", "-outpdf", "docs/out.pdf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, "") << "the build says nothing when it succeeds";
  EXPECT_TRUE(kxt::fileExists(work.file("docs/out.pdf")));
  EXPECT_FALSE(kxt::fileExists(repo() + "/docs/out.pdf"));
  // Only the tool is built, in the repository's build folder: no test program.
  std::string calls = kxt::readFile(stubs.calls);
  EXPECT_TRUE(std::regex_match(calls, std::regex("--build build -j[0-9]+ --target Turnleaf\n"))) << calls;

  // A missing relative input is reported with the path as given; the exit status passes
  // through.
  r = runSh(stubs, work.path, {"turnleaf", "-inpdf", "docs/none.pdf", "-outpdf", "docs/o.pdf"});
  EXPECT_EQ(r.status, 1003 & 0xFF);
  EXPECT_EQ(r.out, "1003\n");
  EXPECT_NE(r.err.find("'docs/none.pdf' cannot be found"), std::string::npos) << r.err;
}

TEST_F(RunScriptTurnleaf, AFailedBuildShowsItsOutputAndRunsNothing) {
  RunScript stubs;
  kxt::TempDir work;
  kxt::writeFile(work.file("in.pdf"), kxt::simplePages(1));
  kxt::RunResult r = runSh(stubs, work.path, {"turnleaf", "-inpdf", "in.pdf", "-outpdf", "out.pdf"}, "2");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("[ 50%] Building CXX object progress"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("The build of Turnleaf failed"), std::string::npos) << r.err;
  // The log named there is kept.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(kept in (/[^\n]*\.log))"))) << r.err;
  EXPECT_NE(kxt::readFile(m[1]).find("progress"), std::string::npos);
  unlink(m[1].str().c_str());
  EXPECT_FALSE(kxt::fileExists(work.file("out.pdf")));
}

}  // namespace
