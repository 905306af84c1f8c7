// The reader's start-up logic without windows: the server configuration, the
// internal-network check and the login request against the local test server, the
// login settings, the profile and the recent-file list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "Envelope.h"
#include "Globals.h"
#include "HubConfig.h"
#include "LoginLogic.h"
#include "Profile.h"
#include "WebRequest.h"
#include "kx_registry.h"
#include "kx_text.h"
#include "test_util.h"

namespace {

using kxt::Background;
using kxt::TempDir;

// A fresh registry store and the envelope key for each test.
class ReaderLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KX_REGISTRY_FILE", dir.file("registry.reg").c_str(), 1);
    kxp::registry_reload();
    ASSERT_TRUE(EnvelopeLoadKey(std::string(KX_BIN_DIR) + "/envelope.key"));
    g_strAuthResult.clear();
    g_bInternalNetwork = -1;
  }
  void TearDown() override {
    unsetenv("KX_REGISTRY_FILE");
    kxp::registry_reload();
  }

  // Starts the local test server with the arguments; the five configuration lines that
  // name it.
  void startServer(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"python3", std::string(KX_SOURCE_DIR) + "/tests/server/dcserver.py",
                                     "--port", "0", "--key-file", std::string(KX_BIN_DIR) + "/envelope.key",
                                     "--log", dir.file("requests.log")};
    argv.insert(argv.end(), args.begin(), args.end());
    server.reset(new Background(argv));
    std::string line = server->readLine(10000);
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << server->errText();
    lines[0] = "127.0.0.1";
    lines[1] = line.substr(5);
  }

  TempDir dir;
  std::unique_ptr<Background> server;
  std::string lines[kHubLineCount];
};

TEST_F(ReaderLogic, HubPropertiesLines) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"two lines", "https://dc.example:8443\n8443\n", {"https://dc.example:8443", "8443", "", "", ""}},
      {"carriage returns", "host\r\n80\r\n", {"host", "80", "", "", ""}},
      {"no final line feed", "host\n81", {"host", "81", "", "", ""}},
      {"empty lines kept", "\n\nthird\n", {"", "", "third", "", ""}},
      {"more than five", "1\n2\n3\n4\n5\n6\n7\n", {"1", "2", "3", "4", "5"}},
      {"199 characters", std::string(199, 'a') + "\n9\n", {std::string(199, 'a'), "9", "", "", ""}},
      {"200 characters stop the reading", "h\n" + std::string(200, 'b') + "\nafter\n", {"h", "", "", "", ""}},
      {"empty file", "", {"", "", "", "", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("hub.properties");
    kxt::writeFile(path, c.text);
    std::string got[kHubLineCount];
    EXPECT_EQ(ReadHubProperties(path, got), 0);
    for (int i = 0; i < kHubLineCount; i++) EXPECT_EQ(got[i], c.expected[(size_t)i]) << i;
  }
  std::string got[kHubLineCount] = {"x", "y", "z", "", ""};
  ReadHubProperties(dir.file("missing"), got);
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[1], "");
}

TEST_F(ReaderLogic, InternalNetworkCheck) {
  struct Case {
    const char *name;
    std::vector<std::string> server;
    int result;
    int internal;          // g_bInternalNetwork afterwards (-1: untouched)
    const char *message;   // prefix of the message shown
  } cases[] = {
      {"TRUE", {"--internal", "TRUE"}, 0, 1, ""},
      {"FALSE", {"--internal", "FALSE"}, 0, 0, ""},
      {"lower case counts", {"--internal", "true"}, 0, 1, ""},
      {"a blank does not", {"--internal", " TRUE"}, 1, -1, "[REQINTNIP_ERR][0][]"},
      {"something else", {"--internal", "MAYBE"}, 1, -1, "[REQINTNIP_ERR][0][]"},
      {"not an envelope", {"--garbage"}, 1, -1, "[REQINTNIP_ERR][0][]"},
      {"status 500", {"--http-status", "500"}, 1, -1, "REQINTNIP_ERR"},
      {"closed without an answer", {"--close"}, 1, -1, "REQINTNIP_ERR"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    startServer(c.server);
    g_bInternalNetwork = -1;
    std::string message;
    EXPECT_EQ(RequestInternalNetwork(lines, &message), c.result);
    EXPECT_EQ(g_bInternalNetwork, c.internal);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(g_strServerHost, "127.0.0.1");
    EXPECT_EQ(g_nServerPort, atoi(lines[1].c_str()));
  }
  // The request carried the envelope of this machine's address.
  std::string log = kxt::readFile(dir.file("requests.log"));
  EXPECT_NE(log.find("\"decoded\": {\"arg1\": \"" + GetLocalIpAddress() + "\"}"), std::string::npos) << log;

  // Nothing listens: the check fails.
  std::string none[kHubLineCount] = {"127.0.0.1", "1", "", "", ""};
  std::string message;
  EXPECT_EQ(RequestInternalNetwork(none, &message), 1);
  EXPECT_EQ(message, "REQINTNIP_ERR");
}

// The start-up check and the login against a server that trickles its answer or sends
// one without end: each request fails within its overall time limit (shortened here to
// 2 s), so the reader shows its message instead of hanging.
TEST_F(ReaderLogic, HostileServersFailTheStartUpCheckAndTheLoginInTime) {
  struct Case {
    const char *name;
    std::vector<std::string> server;
    const char *loginFailure;  // prefix of the login's "[code][text]" message
  } cases[] = {
      {"trickling answer", {"--trickle", "0.2"}, "[28][Timeout was reached"},
      {"answer without end", {"--endless"}, "[63][ERROR: Reply Too Large(more than 1048576 bytes)]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    startServer(c.server);
    WebRequest::SetTimeoutsForTesting(10000, 10, 2000);
    auto start = std::chrono::steady_clock::now();
    std::string message;
    EXPECT_EQ(RequestInternalNetwork(lines, &message), 1);
    EXPECT_EQ(message, "REQINTNIP_ERR");
    EXPECT_EQ(g_bInternalNetwork, -1);
    std::string failure;
    EXPECT_EQ(RequestAuth("user01", "pass01", &failure), "false");
    EXPECT_EQ(failure.rfind(c.loginFailure, 0), 0u) << failure;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WebRequest::ResetTimeouts();
    EXPECT_LT(seconds, 12.0);
    server.reset();
  }
}

TEST_F(ReaderLogic, LoginRequest) {
  startServer({"--account", "김철수", "--password", "비밀 pw", "--auth-value", "TOKEN-7"});
  g_strServerHost = lines[0];
  g_nServerPort = atoi(lines[1].c_str());
  std::string failure;
  // A Korean ID and password travel as code page 949 bytes.
  EXPECT_EQ(RequestAuth("김철수", "비밀 pw", &failure), "TOKEN-7");
  EXPECT_EQ(failure, "");
  EXPECT_EQ(g_strAuthResult, "TOKEN-7");
  EXPECT_EQ(RequestAuth("김철수", "wrong", &failure), "false");
  EXPECT_EQ(failure, "");
  std::string log = kxt::readFile(dir.file("requests.log"));
  // 김철수 in code page 949.
  EXPECT_NE(log.find("\"arg1\": \"b1e8c3b6bcf6\""), std::string::npos) << log;

  // A failed request: the "[code][text]" message and "false".
  server.reset();
  startServer({"--http-status", "503"});
  g_nServerPort = atoi(lines[1].c_str());
  EXPECT_EQ(RequestAuth("a", "b", &failure), "false");
  EXPECT_EQ(failure.rfind("[503][", 0), 0u) << failure;
  EXPECT_EQ(g_strAuthResult, "false");
}

TEST_F(ReaderLogic, LoginSettings) {
  std::string value;
  EXPECT_FALSE(LoadLoginSetting("id", &value));
  struct Case {
    std::string state;
    std::string id;
    std::string storedState;
    std::string storedId;   // "" when none is stored
  } cases[] = {
      {"", "kim", "false", ""},          // off: the ID is not stored
      {"true", "kim", "true", "kim"},    // on: stored
      {"xtruex", "lee", "true", "lee"},  // "true" anywhere counts as on
      {"false", "park", "false", "lee"}, // off again: the stored ID stays
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state + "/" + c.id);
    std::string state = c.state;
    SaveLoginSettings(&state, c.id);
    EXPECT_EQ(state, c.storedState);
    ASSERT_TRUE(LoadLoginSetting("boxcheck", &value));
    EXPECT_EQ(value, c.storedState);
    std::string id;
    if (c.storedId.empty()) {
      EXPECT_FALSE(LoadLoginSetting("id", &id));
    } else {
      ASSERT_TRUE(LoadLoginSetting("id", &id));
      EXPECT_EQ(id, c.storedId);
    }
  }
  EXPECT_EQ(kxp::trim(" \t id \r\n"), "id");
  EXPECT_EQ(kxp::trim("   "), "");
}

TEST_F(ReaderLogic, ProfileAndRecentFiles) {
  EXPECT_EQ(GetProfileInt("WindowInfo", "width", 400), 400);
  EXPECT_TRUE(WriteProfileInt("WindowInfo", "left", -32000));
  EXPECT_EQ(GetProfileInt("WindowInfo", "left", 0), -32000);
  EXPECT_TRUE(WriteProfileString("S", "text", "값"));
  EXPECT_EQ(GetProfileString("S", "text"), "값");
  // A value of another type reads as the default.
  EXPECT_EQ(GetProfileInt("S", "text", 7), 7);

  RecentFileList recent;
  recent.Load();
  EXPECT_EQ(recent.Count(), 0);
  for (const char *p : {"/a.pdf", "/b.pdf", "/c.pdf", "/d.pdf", "/e.pdf", "/c.pdf"}) recent.Add(p);
  RecentFileList again;
  again.Load();
  std::vector<std::string> got;
  for (int i = 0; i < again.Count(); i++) got.push_back(again.Get(i));
  EXPECT_EQ(got, (std::vector<std::string>{"/c.pdf", "/e.pdf", "/d.pdf", "/b.pdf"}));
  again.Remove(0);
  RecentFileList third;
  third.Load();
  EXPECT_EQ(third.Count(), 3);
  EXPECT_EQ(third.Get(0), "/e.pdf");
  EXPECT_EQ(third.Get(5), "");
}

TEST_F(ReaderLogic, VersionText) {
  char version[100];
  EXPECT_EQ(GetModuleVersionString(version), 7);
  EXPECT_STREQ(version, "4,0,0,9");
  EXPECT_EQ(AboutVersionText(version), "Quorvia 버전 4.0.0.9");
  EXPECT_EQ(AboutVersionText("4, 1, 2, 3"), "Quorvia 버전 4.1.2.3");
}

}  // namespace
