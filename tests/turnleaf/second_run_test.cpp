// Every file that the engine's appearance suites make (annotations of every kind, widgets,
// hostile data) through the rotation tool twice: the second run, on the first run's
// output, writes that output again byte for byte.
//
// The files are gathered by running those suites with KX_KEEP_FIXTURES, which keeps every
// file their tests build, so the cases those suites gain are covered here too. The tool
// runs in this process, through the run function its program calls, which keeps the
// hundreds of runs quick; what it prints to standard error is captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TurnleafMain.h"
#include "test_util.h"

namespace {

// The engine's suites whose tests make appearance files.
const char kAppearanceSuites[] =
    "*Appearance*:Ink.*:Redaction.*:TextMarkup.*:Button*:Widget*:ChangedMark.*:StampOpacity.*:Da*:AnnotHook.*:"
    "AnnotLoad.*";

// One run of the tool (-log 0) in this process; its result code. What it writes to standard
// error is in *messages.
int rotate(const std::string &folder, const std::string &in, const std::string &out, std::string *messages) {
  const char *argv[] = {"-inpdf", in.c_str(), "-outpdf", out.c_str(), "-log", "0"};
  int code = -1;
  *messages = kxt::stderrOf([&] { code = TurnleafRun(6, argv, folder).code; });
  return code;
}

// Where two byte strings first differ, with some bytes of each around it.
std::string firstDifference(const std::string &a, const std::string &b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
  size_t from = at > 80 ? at - 80 : 0;
  return "at byte " + std::to_string(at) + ":\n" + a.substr(from, 200) + "\n---\n" + b.substr(from, 200);
}

}  // namespace

TEST(TurnleafSecondRun, EveryAppearanceFileOfTheSuitesIsWrittenAgainUnchanged) {
  kxt::TempDir dir;
  std::string files = dir.file("files");
  std::filesystem::create_directory(files);
  {
    kxt::ScopedEnv keep("KX_KEEP_FIXTURES", files.c_str());
    kxt::RunResult r = kxt::run({std::string(KX_BIN_DIR) + "/engine_ext_tests", "--gtest_brief=1",
                                 std::string("--gtest_filter=") + kAppearanceSuites});
    EXPECT_EQ(r.status, 0) << "the suites that make the files failed:\n" << r.out.substr(0, 4000) << r.err;
  }
  std::vector<std::string> inputs;
  for (const auto &e : std::filesystem::directory_iterator(files)) inputs.push_back(e.path().string());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());

  std::string first = dir.file("first.pdf"), second = dir.file("second.pdf");
  int compared = 0;
  for (const std::string &in : inputs) {
    std::string messages;
    std::filesystem::remove(first);
    // A file the tool refuses (its result code says why) has no output to run again.
    if (rotate(dir.path, in, first, &messages) != 0) continue;
    std::string written = kxt::readFile(first);
    ASSERT_EQ(rotate(dir.path, first, second, &messages), 0) << in << ": the second run failed\n" << messages;
    std::string again = kxt::readFile(second);
    EXPECT_TRUE(written == again) << in << ": the second run changed the file "
                                  << firstDifference(written, again);
    compared++;
  }
  EXPECT_GT(compared, 0);
}
