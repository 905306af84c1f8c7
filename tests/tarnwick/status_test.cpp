// The status client (XString, reply parsing, server order) and the document status query
// (StampDate fields, hub replacement off the internal network, reply length rules),
// against the local document-control test server (tests/server/dcserver.py), which
// decodes and records every request with its own envelope implementation.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Envelope.h"
#include "Globals.h"
#include "Korvex_Document.h"
#include "StampQuery.h"
#include "StatusClient.h"
#include "StatusStamps.h"
#include "WebRequest.h"
#include "json.h"
#include "kx_text.h"
#include "pdf_fixture.h"
#include "test_fetch.h"
#include "test_util.h"

namespace {

using kxt::Fetch;

// Every client and stamp in these tests uses this status path; the server records it with a
// leading slash, so the expectations compare against "/docs/status.do".
const char *const kPath = "docs/status.do";

// A recorded value: its text, "<null>" when it is no string, "<none>" when missing.
std::string StringOf(const kxt::Json *value) {
  if (!value) return "<none>";
  return value->kind == kxt::Json::String ? value->text : "<null>";
}

// One request as the test server recorded it.
struct Recorded {
  std::string path;
  std::string body;    // the form body as sent
  std::string docid;   // the "docid" parameter after the server's envelope decoding
  std::string header;  // the x-korvex-data header, "<none>" when missing
};

// ---- Servers ------------------------------------------------------------------------------

std::vector<std::string> DcServerArgv(const std::vector<std::string> &args) {
  // Port 0 lets the server choose a free port and announce it on its first output line, and "-u"
  // keeps Python from buffering that line. The key file is the one SetUp loads, so both sides
  // encode and decode envelopes with the same key.
  std::vector<std::string> argv = {"python3", "-u", std::string(KX_SOURCE_DIR) + "/tests/server/dcserver.py",
                                   "--port", "0", "--key-file", std::string(KX_BIN_DIR) + "/envelope.key"};
  // Extra arguments go after the defaults, e.g. {"--status", "DOC-7=3"} to set the status the
  // server gives one document id.
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Runs one test server process for the lifetime of the object. Reset drives the server through its
// control endpoint, and Requests reads back its request log. The process is started before
// anything else, so port() is valid as soon as construction returns.
class DcServer {
 public:
  explicit DcServer(const std::vector<std::string> &args = {}) : proc_(DcServerArgv(args)) {
    std::string line = proc_.readLine(30000);
    // The first line must start with "PORT " followed by the number. Any other line, or no line at
    // all, leaves port_ at 0, so ok() is false and each test stops on its ASSERT.
    if (line.compare(0, 5, "PORT ") == 0) port_ = std::atoi(line.c_str() + 5);
  }
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string errText() const { return proc_.errText(); }

  // Back to the start-up settings with no request recorded, then the settings given as
  // the members of a JSON object.
  void Reset(const std::string &members = "") {
    // With members "\"http_status\": 500" the body becomes {"reset": true, "clear_requests": true,
    // "http_status": 500}. The members must be JSON object members without braces. Every test
    // calls this before each case, so the request counts never include an earlier case.
    std::string body = "{\"reset\": true, \"clear_requests\": true";
    if (!members.empty()) body += ", " + members;
    body += "}";
    std::string answer = Fetch(Base() + "/__control", &body);
    // An answer without the "http_status" key fails the test. The fatal assertion returns only
    // from Reset, so the caller's later expectations still run and report too.
    ASSERT_NE(answer.find("\"http_status\""), std::string::npos) << answer;
  }
  // Every status reply is the envelope of this text.
  void Reply(const std::string &text) { Reset("\"status_replies\": {\"*\": " + kxt::jsonQuote(text) + "}"); }

  std::vector<Recorded> Requests() const {
    std::vector<Recorded> out;
    kxt::Json list;
    // A log that cannot be read as JSON yields no entries. The count expectations then fail
    // instead of reading garbage.
    if (!kxt::readJson(Fetch(Base() + "/__requests"), &list)) return out;
    for (const kxt::Json &entry : list.items) {
      Recorded r;
      r.path = StringOf(entry.get("path"));
      r.body = StringOf(entry.get("body"));
      const kxt::Json *decoded = entry.get("decoded");
      r.docid = StringOf(decoded ? decoded->get("docid") : nullptr);
      r.header = "<none>";
      if (const kxt::Json *headers = entry.get("headers")) {
        for (const kxt::Json &h : headers->items) {
          // Headers are recorded as [name, value] pairs. The name is compared without case, as
          // HTTP header names are, and the first matching pair wins.
          if (h.items.size() == 2 && kxp::equals_no_case(h.items[0].text, "x-korvex-data")) {
            r.header = StringOf(&h.items[1]);
            break;
          }
        }
      }
      out.push_back(r);
    }
    return out;
  }

 private:
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // proc_ is declared before port_ and is built in the initialiser list, so the process runs
  // before the constructor body reads its first line.
  kxt::Background proc_;
  int port_ = 0;
};


// Takes one connection, keeps its first bytes and closes it without answering, then stops
// listening: shows whether a client spoke TLS (a handshake record starts with 0x16) or
// plain HTTP ("POST").
class FirstBytes {
 public:
  // The socket is bound to loopback with a port the helper chooses, and the listen backlog is 4.
  // If pipe() fails, stop_ stays at -1. Take can then not wake the thread, and join waits until
  // Serve's 30000 ms poll ends. The thread starts last, after listen_ and stop_ are set, so Serve
  // sees both.
  FirstBytes() {
    listen_ = kxt::boundLoopbackSocket(&port_);
    listen(listen_, 4);
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
  }
  // Joining here matters: destroying a joinable std::thread terminates the program.
  ~FirstBytes() { Take(); }
  int port() const { return port_; }
  // The bytes seen; "" when no connection came.
  std::string Take() {
    // After the first Take the thread is no longer joinable. Later calls just return the stored
    // bytes and never write to pipe ends that are already closed.
    if (thread_.joinable()) {
      if (stop_[1] >= 0) {
        // One byte makes the stop pipe readable, so any pending Ready returns false and Serve
        // ends. If Serve has already ended, the byte is simply never read.
        ssize_t n = write(stop_[1], "x", 1);
        (void)n;
      }
      thread_.join();
      // The pipe is closed only after join, so the thread never polls a closed descriptor.
      for (int fd : stop_) if (fd >= 0) close(fd);
    }
    // bytes_ is read only after join, so this read does not race with the thread's write.
    return bytes_;
  }

 private:
  // Waits for fd or the stop pipe; true when fd is ready.
  bool Ready(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // The call waits at most 30000 ms on both descriptors. It is true only when fd is readable and
    // the stop pipe is not, so a stop request wins even when a connection is waiting.
    return poll(p, 2, 30000) > 0 && (p[0].revents & POLLIN) && !(p[1].revents & POLLIN);
  }
  void Serve() {
    // Only one connection is ever accepted. The listening socket is closed afterwards, so a client
    // that tries this port again is refused.
    if (Ready(listen_)) {
      int c = accept(listen_, nullptr, nullptr);
      if (c >= 0) {
        // Eight bytes are enough to tell a TLS record type byte from the start of "POST".
        char buf[8];
        // A client that connects but sends nothing within the wait leaves bytes_ empty, and the
        // ASSERT_FALSE in the tests catches that.
        if (Ready(c)) {
          ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n > 0) bytes_.assign(buf, size_t(n));
        }
        // Closing without any reply makes the client's request fail. That failure is what sends
        // StatusClient on to its second server in the scheme and query tests.
        close(c);
      }
    }
    close(listen_);
  }
  int listen_ = -1;
  int port_ = 0;
  // stop_[0] is the read end that Serve polls and stop_[1] is the write end that Take uses. Both
  // are -1 when the pipe could not be made.
  int stop_[2] = {-1, -1};
  std::string bytes_;
  std::thread thread_;
};

// This is the encoded form StatusClient expects for the document id. The server decodes it again,
// so the recorded docid can be compared with plain text such as "DOC-1".
std::string Enveloped(const std::string &value) { return EnvelopeEncode(EnvelopeWrap(value)); }

// The envelope key and the process-wide values the client reads, restored afterwards.
class StatusServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests need the same key the server was started with, or no envelope would round-trip. A
    // failure here stops the test before any global is changed.
    ASSERT_TRUE(EnvelopeLoadKey(std::string(KX_BIN_DIR) + "/envelope.key"));
    // These are the process-wide values that the client and QueryDocumentStatus read. They are
    // saved before the defaults are set, and TearDown restores them even when a test changed them.
    saved_ = {g_bInternalNetwork, g_nServerPort, g_strServerHost, g_strAuthResult};
    // The defaults are the internal network and the authorisation "AUTH-9". Tests that check the
    // header or the hub overwrite them per case.
    g_bInternalNetwork = 1;
    g_strAuthResult = "AUTH-9";
  }
  void TearDown() override {
    g_bInternalNetwork = saved_.internal;
    g_nServerPort = saved_.port;
    g_strServerHost = saved_.host;
    g_strAuthResult = saved_.auth;
  }
  struct Saved {
    int internal, port;
    std::string host, auth;
  } saved_{};
};

}  // namespace

// ---- XString -------------------------------------------------------------------------------

TEST(StatusXString, TrimRemovesWhiteSpaceAtBothEnds) {
  // Only the six ASCII white-space characters are removed. A leading zero byte and a non-ASCII
  // byte at both ends are kept whole.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\r\nSTAMPS\t", "STAMPS"},
      {"x", "x"},
      {std::string("\0a", 2), std::string("\0a", 2)},  // a zero byte is no white space
      {"\xA0value\xA0", "\xA0value\xA0"},
  };
  for (const Case &c : cases) {
    XString s(c.text);
    EXPECT_EQ(s.Trim().Str(), c.expected) << "[" << c.text << "]";
  }
}

// Each character of delims separates, and empty pieces are dropped: ":a::b:" gives {"a","b"}.
// White space inside pieces is kept. An empty or null delims string returns the whole text as a
// single piece.
TEST(StatusXString, SplitDropsEmptyPieces) {
  struct Case {
    std::string text;
    const char *delims;
    std::vector<std::string> expected;
  } cases[] = {
      {"", ":", {}},
      {":::", ":", {}},
      {"STAMPS:1:1", ":", {"STAMPS", "1", "1"}},
      {"STAMPS::1", ":", {"STAMPS", "1"}},
      {":a::b:", ":", {"a", "b"}},
      {" a : b ", ":", {" a ", " b "}},
      {"a,b;c", ",;", {"a", "b", "c"}},
      {"a;,b", ",;", {"a", "b"}},
      {"abc", "", {"abc"}},
      {"abc", nullptr, {"abc"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(XString(c.text).Split(c.delims), c.expected) << "[" << c.text << "]";
  }
}

// White space around the number is allowed. A minus after digits ends the number, as in "1-2" → 1
// and "5-" → 5. Any other non-digit, or a leading plus, gives 0, as in "1a", "+5" and "0x10".
// Values beyond int are clamped, e.g. "99999999999" → 2147483647 and its negative → INT_MIN.
TEST(StatusXString, ToIntReadsOnlyDigitsAndMinusSigns) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {"1", 1},         {"-3", -3},        {" 42\t", 42},   {"007", 7},
      {"1-2", 1},       {"--5", 0},        {"-", 0},        {"5-", 5},
      {"", 0},          {" \t\r\n", 0},    {"abc", 0},      {"1a", 0},
      {"+5", 0},        {"1 2", 0},        {"0x10", 0},     {"2147483647", 2147483647},
      {"99999999999", 2147483647},         {"-99999999999", -2147483647 - 1},
  };
  for (const Case &c : cases) EXPECT_EQ(XString::ToInt(c.text), c.expected) << "[" << c.text << "]";
}

TEST(StatusXString, AssignReplacesTheTextButNotFromItsOwnBuffer) {
  XString s("first");
  s.Assign("second");
  EXPECT_EQ(s.Str(), "second");
  // Assigning the string's own buffer to itself must leave "second" intact. Assigning null empties
  // it, and a string built from null starts empty.
  s.Assign(s.c_str());
  EXPECT_EQ(s.Str(), "second");
  s.Assign(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(XString(static_cast<const char *>(nullptr)).IsEmpty());
}

// ---- Reply parsing -------------------------------------------------------------------------

TEST(StatusReply, ParseTakesKindCodeAndValue) {
  // The kind is 1 only for the exact first piece "STAMPS", 2 for "STAMPF", and 0 otherwise;
  // "stamps" and "STAMPSX" give 0. The code and value are the next two pieces, trimmed, and they
  // are filled whatever the kind. Because Split drops empty pieces, "STAMPS::1" gives code "1" and
  // value "", and "STAMPF: \t :x" gives code "" and value "x".
  struct Case {
    std::string reply;
    int kind;
    std::string code, value;
  } cases[] = {
      {"STAMPS:1:1", 1, "1", "1"},
      {" STAMPS : 1 : 1 ", 1, "1", "1"},
      {"STAMPS::1", 1, "1", ""},
      {"STAMPS:1:a:b", 1, "1", "a"},
      {"STAMPS", 1, "", ""},
      {"STAMPF:-3:gone", 2, "-3", "gone"},
      {"STAMPF:5", 2, "5", ""},
      {"STAMPF: \t :x", 2, "", "x"},
      {"stamps:1:1", 0, "1", "1"},
      {"STAMPSX:1:1", 0, "1", "1"},
      {"STAMP", 0, "", ""},
      {"", 0, "", ""},
      {":::", 0, "", ""},
  };
  for (const Case &c : cases) {
    // Both outputs start as "stale" to show that the parser overwrites them even when the reply
    // yields nothing, as with ":::".
    std::string code = "stale", value = "stale";
    EXPECT_EQ(ParseStatusReply(XString(c.reply), code, value), c.kind) << "[" << c.reply << "]";
    EXPECT_EQ(code, c.code) << "[" << c.reply << "]";
    EXPECT_EQ(value, c.value) << "[" << c.reply << "]";
  }
}

// ---- StatusClient against the test server --------------------------------------------------

class StatusClientRun : public StatusServerTest {};

// Result mapping: STAMPS with code "1" gives 0, and ReplyText takes the value. A STAMPS reply with
// any other code, or an empty code, gives StatusReplyOtherCode. STAMPF gives
// StatusReplyFailedMinus3 for code -3, otherwise ToInt of the code ("abc" → 0), and FailureText
// takes the value. Unknown kinds and bodies that are no envelope give StatusReplyUnknown.
TEST_F(StatusClientRun, ReplyDecidesResultReplyTextAndFailureText) {
  DcServer first, second;
  ASSERT_TRUE(first.ok()) << first.errText();
  ASSERT_TRUE(second.ok()) << second.errText();
  struct Case {
    // The field comments give the meaning; garbage makes the server send a body that cannot be
    // decoded.
    std::string reply;  // "" with garbage: a body that is no envelope
    bool garbage;
    int result;
    std::string replyText, failureText;
  } cases[] = {
      {"STAMPS:1:1", false, 0, "1", ""},
      {" STAMPS : 1 : 1 ", false, 0, "1", ""},
      {"STAMPS::1", false, 0, "", ""},
      {"STAMPS:1:2|2024-05-01", false, 0, "2|2024-05-01", ""},
      {"STAMPS:1:a:b", false, 0, "a", ""},
      {"STAMPS:2:1", false, StatusReplyOtherCode, "", ""},
      {"STAMPS", false, StatusReplyOtherCode, "", ""},
      {"STAMPS: :1", false, StatusReplyOtherCode, "", ""},
      {"STAMPF:-3:x", false, StatusReplyFailedMinus3, "", "x"},
      {"STAMPF:5:busy", false, 5, "", "busy"},
      {"STAMPF:3:three", false, 3, "", "three"},
      {"STAMPF:0:z", false, 0, "", "z"},
      {"STAMPF", false, 0, "", ""},
      {"STAMPF::z", false, 0, "", ""},
      {"STAMPF:abc:v", false, 0, "", "v"},
      {"stamps:1:1", false, StatusReplyUnknown, "", ""},
      {"STAMPSX:1:1", false, StatusReplyUnknown, "", ""},
      {"", false, StatusReplyUnknown, "", ""},
      {"", true, StatusReplyUnknown, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("[" + c.reply + (c.garbage ? "] garbage" : "]"));
    if (c.garbage) {
      first.Reset("\"garbage\": true");
    } else {
      first.Reply(c.reply);
    }
    // The second server is cleared every round so that its zero count belongs to this case alone.
    second.Reset();
    StatusClient client("127.0.0.1", first.port(), "http", "127.0.0.1", second.port(), "http",
                        Enveloped("DOC-1"), kPath);
    EXPECT_EQ(client.Run(), c.result);
    EXPECT_EQ(client.ReplyText().Str(), c.replyText);
    EXPECT_EQ(client.FailureText(), c.failureText);
    std::vector<Recorded> got = first.Requests();
    // One Run sends exactly one request when the first server replies, whatever the reply says.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/docs/status.do");
    EXPECT_EQ(got[0].docid, "DOC-1");
    // A reply that arrived is never retried on the second server.
    EXPECT_EQ(second.Requests().size(), 0u);
  }
}

TEST_F(StatusClientRun, SecondServerIsAskedOnlyWhenTheFirstRequestFails) {
  DcServer first, second;
  ASSERT_TRUE(first.ok()) << first.errText();
  ASSERT_TRUE(second.ok()) << second.errText();
  // Nothing listens on this port, so a connection there is refused and no server records a
  // request.
  const int nobody = kxt::freeLoopbackPort();
  enum Setup { Answers, Refused, Http500, Http404, Closes, NoHost };
  struct Case {
    const char *name;
    Setup one, two;
    int result;
    std::string replyText;
    size_t firstRequests, secondRequests;
  } cases[] = {
      {"first answers", Answers, Answers, 0, "1", 1, 0},
      {"first refuses the connection", Refused, Answers, 0, "2", 0, 1},
      {"first answers 500", Http500, Answers, 0, "2", 1, 1},
      {"first answers 404", Http404, Answers, 0, "2", 1, 1},
      {"first closes without answer", Closes, Answers, 0, "2", 1, 1},
      {"first has no host", NoHost, Answers, 0, "2", 0, 1},
      {"both fail", Http500, Http500, StatusClientError, "", 1, 1},
      {"both refuse", Refused, Refused, StatusClientError, "", 0, 0},
  };
  // Answers, Refused and NoHost all make the server answer "STAMPS:1:<n>", with n "1" for the
  // first server and "2" for the second. The reply text "1" or "2" therefore shows which server
  // answered. For Refused and NoHost the server is ready but is never addressed.
  auto prepare = [](DcServer &s, Setup setup, const char *status) {
    if (setup == Http500) s.Reset("\"http_status\": 500");
    else if (setup == Http404) s.Reset("\"http_status\": 404");
    else if (setup == Closes) s.Reset("\"close\": true");
    else s.Reply(std::string("STAMPS:1:") + status);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    prepare(first, c.one, "1");
    prepare(second, c.two, "2");
    // An empty host makes the first request fail without any connection, so the first server
    // records nothing and the second is asked.
    std::string host1 = c.one == NoHost ? "" : "127.0.0.1";
    int port1 = c.one == Refused ? nobody : first.port();
    int port2 = c.two == Refused ? nobody : second.port();
    StatusClient client(host1, port1, "http", "127.0.0.1", port2, "http", Enveloped("DOC-2"), kPath);
    EXPECT_EQ(client.Run(), c.result);
    EXPECT_EQ(client.ReplyText().Str(), c.replyText);
    // No case replies with STAMPF, so the failure text stays empty even when both servers fail.
    EXPECT_EQ(client.FailureText(), "");
    std::vector<Recorded> one = first.Requests(), two = second.Requests();
    EXPECT_EQ(one.size(), c.firstRequests);
    EXPECT_EQ(two.size(), c.secondRequests);
    for (const Recorded &r : two) EXPECT_EQ(r.docid, "DOC-2");
  }
}

// A failed request to the one server is sent again. A server that trickles its answer or
// sends one without end fails the request within the overall time limit (shortened here
// to 2 s) like any other failure.
TEST_F(StatusClientRun, SameServerTwiceGetsAFailedRequestAgain) {
  // With fault_count 1 only the first request gets the setting; the retry gets a normal reply.
  DcServer server;
  ASSERT_TRUE(server.ok()) << server.errText();
  struct Case {
    const char *name;
    std::string settings;
    int result;
    size_t requests;
    // The minimum time follows from the 2 s overall limit. One trickled answer runs until that
    // limit, so at least 1.5 s. Two trickled answers each run until it, so at least 3.5 s.
    double atLeast;  // seconds
  } cases[] = {
      {"first request fails", "\"http_status\": 500, \"fault_count\": 1", 0, 2, 0},
      {"every request fails", "\"http_status\": 500", StatusClientError, 2, 0},
      {"first request answers", "", 0, 1, 0},
      {"first answer trickles", "\"trickle\": 0.2, \"fault_count\": 1", 0, 2, 1.5},
      {"both answers trickle", "\"trickle\": 0.2", StatusClientError, 2, 3.5},
      {"first answer never ends", "\"endless\": true, \"fault_count\": 1", 0, 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset(c.settings);
    // Only the third value is the overall limit named above, 2000 ms. The limits are set before
    // each client and reset right after Run, before the expectations, so no later test keeps the
    // short limit.
    WebRequest::SetTimeoutsForTesting(10000, 10, 2000);
    StatusClient client("127.0.0.1", server.port(), "http", "127.0.0.1", server.port(), "http",
                        Enveloped("DOC-3"), kPath);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Run(), c.result);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WebRequest::ResetTimeouts();
    EXPECT_GE(seconds, c.atLeast);
    // The upper bound shows that no request waited past the shortened limits.
    EXPECT_LT(seconds, 15.0);
    EXPECT_EQ(server.Requests().size(), c.requests);
  }
}

// Any non-zero g_bInternalNetwork, including -1, sends "AcceptOK" in the data header. Zero sends
// g_strAuthResult as it stands, even the text "false".
TEST_F(StatusClientRun, StatusHeaderIsAcceptOkOnTheInternalNetworkElseTheAuthorisation) {
  DcServer server;
  ASSERT_TRUE(server.ok()) << server.errText();
  struct Case {
    int internal;
    std::string auth, header;
  } cases[] = {
      {1, "AUTH-9", "AcceptOK"},
      {0, "AUTH-9", "AUTH-9"},
      {0, "false", "false"},
      {-1, "AUTH-9", "AcceptOK"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.internal) + " " + c.auth);
    // Changed per case; TearDown puts the saved values back.
    g_bInternalNetwork = c.internal;
    g_strAuthResult = c.auth;
    server.Reset();
    StatusClient client("127.0.0.1", server.port(), "http", "127.0.0.1", server.port(), "http",
                        Enveloped("DOC-4"), kPath);
    EXPECT_EQ(client.Run(), 0);
    std::vector<Recorded> got = server.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header, c.header);
  }
}

TEST_F(StatusClientRun, QuerySetsDocIdAndSendsTheParametersInNameOrder) {
  DcServer server;
  ASSERT_TRUE(server.ok()) << server.errText();
  server.Reply("STAMPS:1:4");
  const std::string id = Enveloped("DOC-5");
  // Query takes the parameters from the caller, unlike Run.
  StatusClient client("127.0.0.1", server.port(), "http", "127.0.0.1", server.port(), "http", id, kPath);
  // The "docid" entry holds "old" to show that Query replaces it with the enveloped id.
  StatusParams params = {{"zeta", "1"}, {"alpha", "2"}, {"docid", "old"}};
  XString reply("stale");
  EXPECT_EQ(client.Query(reply, params), 0);
  // Query returns the decoded reply text as it came. It neither parses it nor fills ReplyText.
  EXPECT_EQ(reply.Str(), "STAMPS:1:4");  // decoded, not parsed
  EXPECT_EQ(params["docid"], id);
  EXPECT_TRUE(client.ReplyText().IsEmpty());
  std::vector<Recorded> got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].docid, "DOC-5");
  // The parameters go out sorted by name: alpha, docid, zeta. The docid value is encoded, so only
  // the start of the body and its last seven bytes are compared.
  EXPECT_EQ(got[0].body.rfind("alpha=2&docid=", 0), 0u) << got[0].body;
  EXPECT_EQ(got[0].body.substr(got[0].body.size() - 7), "&zeta=1") << got[0].body;

  // A failed query empties the reply.
  server.Reset("\"http_status\": 500");
  // The same client is reused; a failed query must clear the reply that held "STAMPS:1:4".
  EXPECT_EQ(client.Query(reply, params), StatusClientError);
  EXPECT_TRUE(reply.IsEmpty());
}

// Only the exact lowercase text "https" gives TLS; "HTTPS", "https " and "ftp" all go out as plain
// HTTP. FirstBytes records which one the client spoke.
TEST_F(StatusClientRun, OnlyTheSchemeTextHttpsMakesAServerHttps) {
  DcServer second;
  ASSERT_TRUE(second.ok()) << second.errText();
  struct Case {
    std::string scheme;
    bool tls;
  } cases[] = {{"https", true}, {"HTTPS", false}, {"http", false}, {"", false}, {"https ", false}, {"ftp", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("[" + c.scheme + "]");
    // A new FirstBytes is needed for each case because it accepts one connection and then stops
    // listening.
    FirstBytes first;
    second.Reset();
    StatusClient client("127.0.0.1", first.port(), c.scheme, "127.0.0.1", second.port(), "http",
                        Enveloped("DOC-6"), kPath);
    // FirstBytes closes without answering, so the client falls back to the second server and Run
    // still returns 0.
    EXPECT_EQ(client.Run(), 0);  // the first server never answers; the second does
    // Take joins the thread, so the bytes are complete before they are checked.
    std::string bytes = first.Take();
    ASSERT_FALSE(bytes.empty());
    if (c.tls) {
      EXPECT_EQ(bytes[0], '\x16');
    } else {
      EXPECT_EQ(bytes.substr(0, 4), "POST");
    }
  }
}

// ---- SplitString ---------------------------------------------------------------------------

TEST(StatusSplitString, PiecesBetweenEverySeparator) {
  struct Case {
    std::string text, separator;
    int result;
    std::vector<std::string> pieces;
  } cases[] = {
      {"abc", "|", 0, {}},
      {"", "|", 0, {}},
      {"a|b", "|", 1, {"a", "b"}},
      {"a|b|c", "|", 2, {"a", "b", "c"}},
      {"a|", "|", 1, {"a", ""}},
      {"a||b", "|", 2, {"a", "", "b"}},
      {"a||", "|", 2, {"a", "", ""}},
      {"k=v=w", "=", 2, {"k", "v", "w"}},
      {"a=>b=>c", "=>", 2, {"a", "b", "c"}},
      {"a|||b", "||", 1, {"a", "|b"}},
      {"가|나", "|", 1, {"가", "나"}},
      {"|a", "|", kSplitLeadingSeparator, {}},
      {"|", "|", kSplitLeadingSeparator, {}},
      {"=v", "=", kSplitLeadingSeparator, {}},
      {"abc", "", kSplitLeadingSeparator, {}},
  };
  for (const Case &c : cases) {
    // A fresh vector per case, because SplitString appends, as the check below shows.
    std::vector<std::string> pieces;
    EXPECT_EQ(SplitString(c.text, c.separator, &pieces), c.result) << "[" << c.text << "]";
    EXPECT_EQ(pieces, c.pieces) << "[" << c.text << "]";
  }
  // Pieces are appended to what the array holds.
  std::vector<std::string> pieces = {"x"};
  EXPECT_EQ(SplitString("a|b", "|", &pieces), 1);
  EXPECT_EQ(pieces, (std::vector<std::string>{"x", "a", "b"}));
}

// ---- QueryDocumentStatus -------------------------------------------------------------------

namespace {

// Builds the eight-field StampDate text in the order QueryDocumentStatus reads it: host1, port1,
// scheme1, host2, port2, scheme2, docid, path. Each field is "name=value", and the fields are
// joined by "|".
std::string Stamp(const std::string &host1, const std::string &port1, const std::string &scheme1,
                  const std::string &host2, const std::string &port2, const std::string &scheme2,
                  const std::string &id, const std::string &path) {
  return "host1=" + host1 + "|port1=" + port1 + "|scheme1=" + scheme1 + "|host2=" + host2 +
         "|port2=" + port2 + "|scheme2=" + scheme2 + "|docid=" + id + "|path=" + path;
}

}  // namespace

class StatusQuery : public StatusServerTest {};

TEST_F(StatusQuery, InternalNetworkAsksTheDocumentsFirstServerThenItsSecond) {
  // "--status DOC-7=3" gives DOC-7 the status 3, which the "first answers" case expects.
  DcServer first({"--status", "DOC-7=3"});
  ASSERT_TRUE(first.ok()) << first.errText();
  struct Case {
    const char *name;
    std::string settings;
    int status;
    bool secondAsked;
  } cases[] = {
      {"first fails", "\"http_status\": 500", kStatusServerError, true},
      {"first answers", "", 3, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    first.Reset(c.settings);
    // The second server is a FirstBytes with scheme "https" in the stamp. It shows whether it was
    // contacted, and over TLS, without ever answering, so "first fails" ends in
    // kStatusServerError.
    FirstBytes second;
    const std::string p1 = std::to_string(first.port()), p2 = std::to_string(second.port());
    StampInfo info;
    std::string date;
    EXPECT_EQ(QueryDocumentStatus(&info, Stamp("127.0.0.1", p1, "http", "127.0.0.1", p2, "https", "DOC-7", kPath), &date),
              c.status);
    // Neither reply carries a date, so date stays empty in both cases.
    EXPECT_EQ(date, "");
    EXPECT_EQ(info.host1, "127.0.0.1");
    EXPECT_EQ(info.port1, first.port());
    EXPECT_EQ(info.scheme1, "http");
    EXPECT_EQ(info.host2, "127.0.0.1");
    EXPECT_EQ(info.port2, second.port());
    EXPECT_EQ(info.scheme2, "https");
    // The stored document id is enveloped, so it is decoded before being compared with the stamp's
    // text.
    EXPECT_EQ(EnvelopeDecode(info.docId), "DOC-7");
    EXPECT_EQ(info.statusPath, kPath);
    std::vector<Recorded> got = first.Requests();
    ASSERT_EQ(got.size(), 1u);  // over plain HTTP, or the server could not read it
    EXPECT_EQ(got[0].path, "/docs/status.do");
    EXPECT_EQ(got[0].docid, "DOC-7");
    // SetUp left the internal network on, so the header is "AcceptOK" and not the authorisation.
    EXPECT_EQ(got[0].header, "AcceptOK");
    std::string bytes = second.Take();
    if (c.secondAsked) {
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes[0], '\x16');  // a TLS handshake
    } else {
      EXPECT_EQ(bytes, "");
    }
  }
}

// With g_bInternalNetwork at 0, the hub from g_strServerHost and g_nServerPort replaces both
// servers of the stamp. The stamp names "own" for both, so "own" must see no request. The host is
// the text after the last "/". The scheme is the text before the first ":", or "" when there is
// none. The port is always g_nServerPort.
TEST_F(StatusQuery, OffTheInternalNetworkOnlyTheHubServerIsAsked) {
  DcServer hub, own;
  ASSERT_TRUE(hub.ok()) << hub.errText();
  ASSERT_TRUE(own.ok()) << own.errText();
  g_bInternalNetwork = 0;
  const std::string hp = std::to_string(hub.port());
  // Nothing listens here, so the https case is refused and the hub records nothing.
  const int nobody = kxt::freeLoopbackPort();
  const std::string np = std::to_string(nobody);
  struct Case {
    std::string serverHost;
    int serverPort;
    std::string settings;
    std::string host, scheme;
    int status;
    size_t hubRequests;
  } cases[] = {
      // The port written in the host text is the one the HTTP client uses.
      {"http://127.0.0.1:" + hp, 1, "", "127.0.0.1:" + hp, "http", 1, 1},
      {"127.0.0.1:" + hp, 1, "", "127.0.0.1:" + hp, "127.0.0.1", 1, 1},
      {"127.0.0.1", hub.port(), "", "127.0.0.1", "", 1, 1},
      {"x/y/127.0.0.1", hub.port(), "", "127.0.0.1", "", 1, 1},
      // Both servers are the hub: a failed request is sent to it a second time.
      {"http://127.0.0.1:" + hp, hub.port(), "\"http_status\": 500, \"fault_count\": 1", "127.0.0.1:" + hp,
       "http", 1, 2},
      {"http://127.0.0.1:" + hp, hub.port(), "\"http_status\": 500", "127.0.0.1:" + hp, "http",
       kStatusServerError, 2},
      // A base ending in "/" leaves no host.
      {"http://127.0.0.1:" + hp + "/", hub.port(), "", "", "http", kStatusServerError, 0},
      {"https://127.0.0.1:" + np, nobody, "", "127.0.0.1:" + np, "https", kStatusServerError, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.serverHost + " " + c.settings);
    g_strServerHost = c.serverHost;
    // The port is 1 in the first cases. They still reach the hub because the HTTP client uses the
    // port written in the host text.
    g_nServerPort = c.serverPort;
    hub.Reset(c.settings);
    // Cleared per case so that the zero count for the stamp's own server belongs to this case.
    own.Reset();
    const std::string op = std::to_string(own.port());
    StampInfo info;
    std::string date;
    EXPECT_EQ(QueryDocumentStatus(&info, Stamp("127.0.0.1", op, "http", "127.0.0.1", op, "http", "DOC-8", kPath), &date),
              c.status);
    EXPECT_EQ(info.host1, c.host);
    EXPECT_EQ(info.host2, c.host);
    EXPECT_EQ(info.port1, c.serverPort);
    EXPECT_EQ(info.port2, c.serverPort);
    EXPECT_EQ(info.scheme1, c.scheme);
    EXPECT_EQ(info.scheme2, c.scheme);
    EXPECT_EQ(info.statusPath, kPath);
    std::vector<Recorded> got = hub.Requests();
    EXPECT_EQ(got.size(), c.hubRequests);
    for (const Recorded &r : got) {
      EXPECT_EQ(r.path, "/docs/status.do");
      EXPECT_EQ(r.docid, "DOC-8");
      // Off the internal network the header carries the authorisation set in SetUp.
      EXPECT_EQ(r.header, "AUTH-9");
    }
    EXPECT_EQ(own.Requests().size(), 0u);
  }
}

// The value after "STAMPS:1:" is read by byte length. One byte is the status alone. Twelve bytes
// are the status, a separator ("|" or a space) and ten bytes of date. The lengths 0, 2, 11 and 13
// give kStatusServerError, and a non-numeric status gives 0 through ToInt, date included. Any
// reply other than STAMPS with code 1 gives kStatusServerError.
TEST_F(StatusQuery, ReplyLengthDecidesStatusAndDate) {
  DcServer server;
  ASSERT_TRUE(server.ok()) << server.errText();
  const std::string p = std::to_string(server.port());
  struct Case {
    std::string reply;  // "" with garbage: a body that is no envelope
    bool garbage;
    int status;
    std::string date;
  } cases[] = {
      {"STAMPS:1:3", false, 3, ""},
      {"STAMPS:1:5", false, 5, ""},
      {"STAMPS:1:x", false, 0, ""},
      {"STAMPS:1:-", false, 0, ""},
      {"STAMPS:1:1|2024-05-01", false, 1, "2024-05-01"},
      {"STAMPS:1:4 2024-05-01", false, 4, "2024-05-01"},
      {"STAMPS:1:x|2024-05-01", false, 0, "2024-05-01"},
      // Twelve bytes as the server sends them (code page 949), not as UTF-8 counts.
      {"STAMPS:1:2|2024년05월", false, 2, "2024년05월"},
      {"STAMPS:1:12345678901", false, kStatusServerError, ""},
      {"STAMPS:1:1234567890123", false, kStatusServerError, ""},
      {"STAMPS:1:", false, kStatusServerError, ""},
      {"STAMPS:1:37", false, kStatusServerError, ""},
      {"STAMPS:2:3", false, kStatusServerError, ""},
      {"STAMPF:0:3", false, kStatusServerError, ""},
      {"STAMPF:-3:gone", false, kStatusServerError, ""},
      {"", true, kStatusServerError, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("[" + c.reply + (c.garbage ? "] garbage" : "]"));
    if (c.garbage) {
      server.Reset("\"garbage\": true");
    } else {
      server.Reply(c.reply);
    }
    StampInfo info;
    std::string date;
    EXPECT_EQ(QueryDocumentStatus(&info, Stamp("127.0.0.1", p, "http", "127.0.0.1", p, "http", "DOC-9", kPath), &date),
              c.status);
    EXPECT_EQ(date, c.date);
  }
}

// "--status" gives the Hangul id the status 4, so a result of 4 shows that the id reached the
// server intact.
TEST_F(StatusQuery, FieldValuesAreTakenByPosition) {
  DcServer server({"--status", "문서-1=4"});
  ASSERT_TRUE(server.ok()) << server.errText();
  const std::string p = std::to_string(server.port());
  // Values end at a second "="; empty values are values; a port is read as atoi reads it;
  // fields after the eighth are ignored, whatever they hold.
  const std::string stamp = "a=127.0.0.1=ignored|b=" + p + "|c=|d=127.0.0.1|e=80x|f=https|g=문서-1|h=" +
                            kPath + "|i=j|no value||=";
  StampInfo info;
  std::string date;
  EXPECT_EQ(QueryDocumentStatus(&info, stamp, &date), 4);
  EXPECT_EQ(info.host1, "127.0.0.1");
  EXPECT_EQ(info.port1, server.port());
  EXPECT_EQ(info.scheme1, "");
  EXPECT_EQ(info.port2, 80);
  EXPECT_EQ(info.scheme2, "https");
  std::vector<Recorded> got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  // The server reads the id as code page 949 bytes.
  EXPECT_EQ(got[0].docid, "문서-1");
  std::string idBytes;
  // The id is converted to cp949 bytes before it is enveloped, so the decoded docId equals those
  // bytes and not the UTF-8 text.
  ASSERT_TRUE(kxp::utf8_to_cp949("문서-1", &idBytes));
  EXPECT_EQ(EnvelopeDecode(info.docId), idBytes);
}

// Fields are stored one by one until the first bad one. Then kStampDateMalformed is returned
// before any request and with date unchanged. "field 2 empty" stores only host1, and "no | at all"
// stores nothing, although its one field is well formed.
TEST_F(StatusQuery, MalformedStampDateEndsBeforeAnyRequestKeepingStoredFields) {
  DcServer server;
  ASSERT_TRUE(server.ok()) << server.errText();
  const std::string p = std::to_string(server.port());
  const std::string full = Stamp("127.0.0.1", p, "http", "127.0.0.1", p, "http", "DOC-10", kPath);
  // Dropping the last "|path=..." field leaves seven. All seven are stored, and the check for the
  // eighth field fails.
  const std::string seven = full.substr(0, full.rfind('|'));
  struct Case {
    const char *name;
    std::string stamp;
    int stored;  // how many leading fields got their new value
  } cases[] = {
      {"seven fields", seven, 7},
      {"field 4 without =", "host1=127.0.0.1|port1=" + p + "|scheme1=http|host2 127.0.0.1|port2=" + p +
                                "|scheme2=http|docid=DOC-10|path=x", 3},
      {"field 2 empty", "host1=127.0.0.1||scheme1=http|host2=127.0.0.1|port2=" + p +
                            "|scheme2=http|docid=DOC-10|path=x", 1},
      {"field 1 begins with =", "=127.0.0.1|port1=" + p + "|scheme1=http|host2=127.0.0.1|port2=" + p +
                                    "|scheme2=http|docid=DOC-10|path=x", 0},
      {"leading |", "|" + full, 0},
      {"no | at all", "host1=127.0.0.1", 0},
      {"empty", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StampInfo info;
    // The sentinels "old" and -1 show exactly which fields the parse overwrote.
    info.host1 = info.scheme1 = info.host2 = info.scheme2 = info.docId = info.statusPath = "old";
    info.port1 = info.port2 = -1;
    std::string date = "keep";
    EXPECT_EQ(QueryDocumentStatus(&info, c.stamp, &date), kStampDateMalformed);
    EXPECT_EQ(date, "keep");
    EXPECT_EQ(info.host1, c.stored >= 1 ? "127.0.0.1" : "old");
    EXPECT_EQ(info.port1, c.stored >= 2 ? server.port() : -1);
    EXPECT_EQ(info.scheme1, c.stored >= 3 ? "http" : "old");
    EXPECT_EQ(info.host2, c.stored >= 4 ? "127.0.0.1" : "old");
    EXPECT_EQ(info.port2, c.stored >= 5 ? server.port() : -1);
    EXPECT_EQ(info.scheme2, c.stored >= 6 ? "http" : "old");
    EXPECT_EQ(info.docId, c.stored >= 7 ? "DOC-10" : "old");  // not yet enveloped
    // statusPath is the eighth field, so no malformed case reaches it.
    EXPECT_EQ(info.statusPath, "old");
    EXPECT_EQ(server.Requests().size(), 0u);
  }
}

// ---- ReadStampDate -------------------------------------------------------------------------

TEST(StampDateRead, CatalogEntryAsUtf8) {
  // A literal string is returned as it is. A UTF-16 string with the FEFF mark is converted to
  // UTF-8 and ends at the first zero unit, and an unpaired surrogate becomes a replacement
  // character. A missing, empty, numeric or name value gives kStampDateAbsent and leaves the
  // output untouched.
  struct Case {
    const char *name;
    std::string entry;
    int result;
    std::string text;
  } cases[] = {
      {"literal", "/StampDate (host1=a|port1=80)", kStampDatePresent, "host1=a|port1=80"},
      {"UTF-16 with Hangul", "/StampDate <FEFF0069003DBB38C11C>", kStampDatePresent, "i=문서"},
      {"ends at a zero unit", "/StampDate <FEFF004100000042>", kStampDatePresent, "A"},
      {"unpaired surrogate", "/StampDate <FEFF0041D800>", kStampDatePresent, "A\xEF\xBF\xBD"},
      {"missing", "", kStampDateAbsent, "untouched"},
      {"empty", "/StampDate ()", kStampDateAbsent, "untouched"},
      {"not a string", "/StampDate 5", kStampDateAbsent, "untouched"},
      {"a name", "/StampDate /host1", kStampDateAbsent, "untouched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kxt::PdfBuilder b;
    // A minimal three-object document: the catalog at object 1 holds the entry under test, the
    // page tree is object 2 and the single page is object 3.
    b.add("<< /Type /Catalog /Pages 2 0 R " + c.entry + " >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    kxt::TempDir dir;
    kxt::writeFile(dir.file("in.pdf"), b.build());
    Korvex_Document doc;
    // OpenDocument takes the path as UTF-16, so the UTF-8 temp path is converted first.
    ASSERT_EQ(doc.OpenDocument(kxp::utf8_to_utf16(dir.file("in.pdf")).c_str(), ""), KORVEX_OK);
    std::string text = "untouched";
    EXPECT_EQ(ReadStampDate(doc, &text), c.result);
    EXPECT_EQ(text, c.text);
  }
}

// ---- The sample of ./run.sh ------------------------------------------------------------------

// The sample document names the local test server with the port 00000; ./run.sh fills in
// the server's port with as many digits. The filled copy stays a sound file, and opened on
// the internal network it is stamped on both pages with the status the server gives.
class StatusSample : public StatusServerTest {};

TEST_F(StatusSample, RunShSampleIsStampedWithItsStatusFromTheLocalServer) {
  const std::string sample = kxt::readFile(std::string(KX_SOURCE_DIR) + "/samples/status-sample.pdf");
  ASSERT_FALSE(sample.empty());
  DcServer server({"--status", "SAMPLE-0001=1|2024-05-01"});
  ASSERT_TRUE(server.ok()) << server.errText();

  // What run.sh's sed does.
  char port[16];
  // The 65535 port ceiling fits in five digits, so %05d always writes exactly five: port 8080
  // becomes "08080", which atoi reads back as 8080.
  snprintf(port, sizeof port, "%05d", server.port());
  std::string filled = sample;
  // Both server fields of the sample's stamp carry the port, and each must be found with "00000|"
  // after it.
  for (const char *field : {"port1=", "port2="}) {
    size_t at = filled.find(std::string(field) + "00000|");
    ASSERT_NE(at, std::string::npos) << field;
    // at + 6 skips "port1=" or "port2=", and the five zeros are replaced in place.
    filled.replace(at + 6, 5, port);
  }
  // The file keeps its length, so every byte offset in it still holds, and qpdf --check below
  // confirms it.
  ASSERT_EQ(filled.size(), sample.size());
  kxt::TempDir dir;
  const std::string path = dir.file("status-sample.pdf");
  kxt::writeFile(path, filled);
  EXPECT_EQ(kxt::run({"qpdf", "--check", path}).status, 0) << "the offsets hold";

  std::vector<StampText> drawn;
  int status = -1;
  std::string description;
  // The callback collects each StampText as it is drawn, in order.
  ASSERT_EQ(ApplyStatusStamp(path, 2, [&](const StampText &t) { drawn.push_back(t); }, &status, &description),
            kStampDone);
  // The server's "SAMPLE-0001=1|..." reply gives status 1, which maps to the description "final
  // document".
  EXPECT_EQ(status, 1);
  EXPECT_EQ(description, "final document");
  // Each of the two pages gets two texts, the status word and then the date. The first page is
  // drawn at angle 0 and the second at 90.
  ASSERT_EQ(drawn.size(), 4u);
  for (int page = 0; page < 2; page++) {
    EXPECT_EQ(drawn[2 * page].page, page);
    EXPECT_EQ(drawn[2 * page].text, "APPROVED");
    EXPECT_EQ(drawn[2 * page + 1].text, "2024-05-01");
    EXPECT_EQ(drawn[2 * page].angle, page == 0 ? 0 : 90);
  }
  std::vector<Recorded> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The path comes from the sample's own stamp, not from kPath.
  EXPECT_EQ(requests[0].path, "/Vrel/status.do");
  EXPECT_EQ(requests[0].docid, "SAMPLE-0001");
  EXPECT_EQ(requests[0].header, "AcceptOK");
}
