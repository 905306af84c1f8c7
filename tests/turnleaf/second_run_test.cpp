// Every appearance file that the engine's suites make (annotations of every kind, widgets,
// hostile data) through the rotation tool twice: the tool takes each one, and the second
// run, on the first run's output, writes that output again byte for byte.
//
// The files are gathered by running every suite of the engine's test program with
// KX_KEEP_FIXTURES, which keeps every file their tests build, so suites added later are
// covered too, with no list to keep up. The appearance files among them are those that
// hold annotations (an /Annots entry). A file a test builds for the tool to refuse is kept
// under a name that says so (kxt::KeptAsRefused); it must be refused, and every other
// file taken. The tool runs in this process, through the run function its program calls,
// which keeps the hundreds of runs quick; what it prints to standard error is captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TurnleafMain.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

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

bool endsWith(const std::string &s, const std::string &end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(TurnleafSecondRun, EveryAppearanceFileOfTheSuitesIsTakenAndWrittenAgainUnchanged) {
  kxt::TempDir dir;
  std::string files = dir.file("files");
  std::filesystem::create_directory(files);
  {
    kxt::ScopedEnv keep("KX_KEEP_FIXTURES", files.c_str());
    kxt::RunResult r = kxt::run({std::string(KX_BIN_DIR) + "/engine_ext_tests", "--gtest_brief=1"});
    EXPECT_EQ(r.status, 0) << "the suites that make the files failed:\n" << r.out.substr(0, 4000) << r.err;
  }
  std::vector<std::string> inputs;
  for (const auto &e : std::filesystem::directory_iterator(files)) {
    std::string path = e.path().string();
    if (kxt::readFile(path).find("/Annots") != std::string::npos) inputs.push_back(path);
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());

  std::string first = dir.file("first.pdf"), second = dir.file("second.pdf");
  int compared = 0, refused = 0;
  for (const std::string &in : inputs) {
    std::string messages;
    std::filesystem::remove(first);
    int code = rotate(dir.path, in, first, &messages);
    if (endsWith(in, kxt::kRefusedFixtureSuffix)) {
      EXPECT_NE(code, 0) << in << ": built for the tool to refuse, but taken";
      refused++;
      continue;
    }
    if (code != 0) {
      ADD_FAILURE() << in << ": the tool refused the file (" << code << ")\n" << messages;
      continue;
    }
    std::string written = kxt::readFile(first);
    ASSERT_EQ(rotate(dir.path, first, second, &messages), 0) << in << ": the second run failed\n" << messages;
    std::string again = kxt::readFile(second);
    EXPECT_TRUE(written == again) << in << ": the second run changed the file "
                                  << firstDifference(written, again);
    compared++;
  }
  EXPECT_GT(compared, 0);
  EXPECT_GT(refused, 0) << "no file built for the tool to refuse was kept";
}
