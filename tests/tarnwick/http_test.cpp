// The reader's HTTP client (CHttpForm, HttpPostData, the text helpers, the cookie jar and
// WebRequest over libcurl), checked against a small local server (tests/server/
// echo_server.py) that records every request's bytes as they arrived.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FileTypes.h"
#include "Globals.h"
#include "HttpForm.h"
#include "WebRequest.h"
#include "json.h"
#include "kx_registry.h"
#include "test_fetch.h"
#include "test_util.h"


namespace {

using kxt::Fetch;

// ---- The local server ------------------------------------------------------------------

std::string Hex(const std::string &bytes) {
  // Each byte becomes two lowercase hex digits, high nibble first: byte 0xA7 gives "a7" and "OK"
  // gives "4f4b". Reply bodies travel to the server's config query this way, so zero bytes, CR and
  // LF need no escaping.
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reverses Hex two digits at a time. The condition i + 1 < size drops a trailing odd digit rather
// than reading past the end. std::stoi throws on a pair that is not hex.
std::string Unhex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The percent-encoded copy from libcurl must be released with curl_free, so it is copied into a
// std::string before being freed.
std::string Escape(const std::string &text) {
  char *e = curl_easy_escape(nullptr, text.c_str(), int(text.size()));
  std::string out(e);
  curl_free(e);
  return out;
}

// One request as the server received it.
struct Wire {
  // Taken from the server's /__last record. Tests compare it before and after a call to show that
  // no new request reached the server.
  int seq = 0;
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Header names match case-insensitively and values come back in arrival order. Duplicates are
  // kept, so a header sent twice shows up as two values.
  std::vector<std::string> Values(const std::string &name) const {
    std::vector<std::string> out;
    for (const auto &h : headers) {
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) out.push_back(h.second);
    }
    return out;
  }
  // A missing or repeated header yields a placeholder such as "<0 values>" or "<2 values>" instead
  // of an empty string. An EXPECT_EQ against a real value then fails visibly.
  std::string Value(const std::string &name) const {
    auto v = Values(name);
    return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " values>";
  }
};

// Runs the echo script as a background process and learns its port from the first output line.
// Configure sets what the following replies look like. Last fetches and parses the raw bytes of
// the latest recorded request.
class Server {
 public:
  // The script must print "PORT n" first. If the line read does not start that way, port_ stays 0
  // and SetUp's ASSERT_GT stops every test.
  Server() : proc_({"python3", "-u", std::string(KX_SOURCE_DIR) + "/tests/server/echo_server.py"}) {
    std::string line = proc_.readLine(30000);
    if (line.compare(0, 5, "PORT ") == 0) port_ = std::atoi(line.c_str() + 5);
  }
  int port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The defaults are a 200 reply with body "OK", no cookie, no delay and a connection kept open.
  // Reply() is the neutral setting each test starts from.
  struct Reply {
    int status = 200;
    std::string reason;
    std::string body = "OK";
    std::string cookie;
    double delay = 0;
    bool close = false;
  };
  // misbehaviour: further settings of the server's /__config ("&trickle=0.2", ...).
  void Configure(const Reply &r, const std::string &misbehaviour = "") {
    // The body always goes hex-encoded, and misbehaviour is appended verbatim, so it must begin
    // with '&'. Reply() builds "/__config?status=200&body_hex=4f4b".
    std::string q = "/__config?status=" + std::to_string(r.status) + "&body_hex=" + Hex(r.body) + misbehaviour;
    if (!r.reason.empty()) q += "&reason=" + Escape(r.reason);
    if (!r.cookie.empty()) q += "&cookie=" + Escape(r.cookie);
    if (r.delay > 0) q += "&delay=" + std::to_string(r.delay);
    if (r.close) q += "&close=1";
    // ASSERT_EQ only returns from Configure. A failed configuration marks the test failed, but the
    // caller's code still runs.
    ASSERT_EQ(Fetch(Base() + q), "OK");
  }

  // Splits the recorded bytes at the first CRLF CRLF into head and body. Without a blank line the
  // whole text is taken as the head and the body stays empty. A missing or unreadable record
  // yields a default Wire with seq 0.
  Wire Last() const {
    Wire w;
    kxt::Json last;
    if (!kxt::readJson(Fetch(Base() + "/__last"), &last)) return w;
    if (const kxt::Json *seq = last.get("seq")) w.seq = (int)seq->number;
    const kxt::Json *rawHex = last.get("raw_hex");
    if (!rawHex) return w;
    std::string raw = Unhex(rawHex->text);
    size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    w.body = end == std::string::npos ? "" : raw.substr(end + 4);
    size_t pos = 0;
    bool first = true;
    // Walks the head one CRLF-separated line at a time. The condition pos <= size also lets an
    // empty last line be visited before the npos check ends the loop.
    while (pos <= head.size()) {
      size_t nl = head.find("\r\n", pos);
      std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (first) {
        // The request line is split at its first and its last space, so "POST /a HTTP/1.1" gives
        // method "POST", target "/a" and version "HTTP/1.1".
        size_t s1 = line.find(' '), s2 = line.rfind(' ');
        w.method = line.substr(0, s1);
        w.target = line.substr(s1 + 1, s2 - s1 - 1);
        w.version = line.substr(s2 + 1);
        first = false;
      } else {
        // Header lines split at the first colon, and leading spaces are stripped from the value. A
        // line without a colon makes colon npos, and npos + 1 wraps to 0, so the whole line
        // becomes both name and value.
        size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        w.headers.emplace_back(line.substr(0, colon), value);
      }
      if (nl == std::string::npos) break;
      pos = nl + 2;
    }
    return w;
  }
  int LastSeq() const { return Last().seq; }

 private:
  kxt::Background proc_;
  int port_ = 0;
};


// Builds deterministic binary content covering every byte value, zeros included. i*7 runs through
// all 256 values in each block of 256 because 7 is odd, and i/256 shifts the next block. Worked
// values: i=0 gives 0, i=1 gives 7, and i=256 gives (1792+1)&255 = 1.
std::string AllBytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char((i * 7 + i / 256) & 0xFF);
  return s;
}

// Hooks: progress calls are recorded; the call with index cancelAt answers 0.
struct Hooks {
  // One (done, total) pair per progress call, in call order.
  std::vector<std::pair<long long, long long>> progress;
  std::vector<std::string> messages;
  int cancelAt = -1;

  // Answers 0 only on the call whose zero-based index equals cancelAt. With cancelAt 1, the first
  // call answers 1 and the second answers 0. The default -1 never matches.
  static int OnProgress(void *ctx, long long done, long long total) {
    Hooks *h = static_cast<Hooks *>(ctx);
    h->progress.emplace_back(done, total);
    return int(h->progress.size()) - 1 == h->cancelAt ? 0 : 1;
  }
  // The integer argument is ignored, so only the text is kept.
  static void OnMessage(void *ctx, const char *text, int) {
    static_cast<Hooks *>(ctx)->messages.push_back(text);
  }
  // Stores this object as the form's hook context, so the Hooks must outlive the form's Send.
  void Attach(CHttpForm &form) {
    form.m_pHookContext = this;
    form.m_pfnProgress = &OnProgress;
    form.m_pfnMessage = &OnMessage;
  }
};

const char *const kUrlEncoded = "application/x-www-form-urlencoded";

// One echo server serves the whole suite. Each test gets a fresh temporary registry file, an empty
// cookie jar, cleared network and authorisation globals, and default time limits.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both spellings are set so that proxy settings in the environment do not send loopback
    // requests through a proxy. libcurl reads either spelling.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // Created once for the suite and deleted in TearDownTestSuite.
    server_ = new Server;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_GT(server_->port(), 0) << "the test server did not start";
    // Resets the reply so a previous test's status, body or cookie setting does not leak into this
    // one.
    server_->Configure(Server::Reply());
    // Any existing KX_REGISTRY_FILE is saved here and restored in TearDown. The registry is then
    // reloaded from the temporary file.
    hadRegistry_ = getenv("KX_REGISTRY_FILE") != nullptr;
    if (hadRegistry_) savedRegistry_ = getenv("KX_REGISTRY_FILE");
    setenv("KX_REGISTRY_FILE", dir_.file("registry.reg").c_str(), 1);
    kxp::registry_reload();
    g_mapCookieJar.clear();
    g_bInternalNetwork = 0;
    g_strAuthResult.clear();
    // The time limits are reset in both SetUp and TearDown. Limits shortened by
    // SetTimeoutsForTesting therefore never carry over, even when a test stops between setting and
    // resetting them.
    WebRequest::ResetTimeouts();
  }
  void TearDown() override {
    WebRequest::ResetTimeouts();
    g_mapCookieJar.clear();
    g_bInternalNetwork = 0;
    g_strAuthResult.clear();
    if (hadRegistry_) {
      setenv("KX_REGISTRY_FILE", savedRegistry_.c_str(), 1);
    } else {
      unsetenv("KX_REGISTRY_FILE");
    }
    kxp::registry_reload();
  }

  // A plain-HTTP form aimed at the local server; the third argument is the https flag.
  CHttpForm LocalForm() const { return CHttpForm("127.0.0.1", server_->port(), 0); }

  static Server *server_;
  kxt::TempDir dir_;
  bool hadRegistry_ = false;
  std::string savedRegistry_;
};

Server *HttpClientTest::server_ = nullptr;

// ---- Form posts on the wire --------------------------------------------------------------

TEST_F(HttpClientTest, FormPostCarriesHeadersAndOrderedEncodedBody) {
  // Header mode 0 sends no x-korvex-data header. Mode 1 sends the authorisation value on the
  // external network and the fixed text "AcceptOK" on the internal one.
  struct Case {
    const char *name;
    int headerMode;
    int internal;
    std::string auth;
    const char *korvex;  // expected x-korvex-data value, null when absent
  };
  const Case cases[] = {
      {"plain form post", 0, 0, "TOKEN+/=", nullptr},
      {"status query, external network", 1, 0, "QXV0aA+/=", "QXV0aA+/="},
      {"status query, internal network", 1, 1, "QXV0aA==", "AcceptOK"},
      // On the internal network the authorisation value is not used at all.
      {"internal network ignores the value", 1, 1, "bad\r\nX-Evil: 1", "AcceptOK"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_bInternalNetwork = c.internal;
    g_strAuthResult = c.auth;
    // The reply has leading spaces, a tab and a trailing CRLF, which Send is expected to trim into
    // "welcome back".
    server_->Configure({200, "", "  \t welcome back\r\n", "", 0, false});
    // A form made from a URL with a path of its own: the path handed to Send replaces it.
    CHttpForm form(server_->Base() + "/old/path", 0, 0);
    Hooks hooks;
    hooks.Attach(form);
    form.AddParam("arg1", "first");
    form.AddParam("arg2", std::string("two words+/=\xEA\xB0\x80~"));
    // Re-adding arg1 replaces its value but keeps its first position, so the body below starts
    // with arg1.
    form.AddParam("arg1", "A+B/C=");  // replaced, keeps its place

    // Send returns 1 on success. The path gains a leading '/', giving target /Vrel/requestAuth.do.
    ASSERT_EQ(form.Send("Vrel/requestAuth.do", c.headerMode), 1) << form.m_strErrorText;
    EXPECT_EQ(form.m_strBody, "welcome back");
    EXPECT_EQ(form.m_nErrorCode, 0);
    ASSERT_FALSE(hooks.messages.empty());
    EXPECT_EQ(hooks.messages.back(), "Completed.");

    Wire w = server_->Last();
    EXPECT_EQ(w.method, "POST");
    EXPECT_EQ(w.target, "/Vrel/requestAuth.do");
    EXPECT_EQ(w.version, "HTTP/1.1");
    // A space becomes %20 rather than '+'. '+', '/', '=' and '~' are percent-encoded too, and each
    // byte above 0x7F becomes its own uppercase %XX.
    EXPECT_EQ(w.body, "arg1=A%2BB%2FC%3D&arg2=two%20words%2B%2F%3D%EA%B0%80%7E");
    EXPECT_EQ(w.Value("Host"), "127.0.0.1:" + std::to_string(server_->port()));
    EXPECT_EQ(w.Value("User-Agent"), "Quorvia");
    EXPECT_EQ(w.Value("Accept"), "*/*");
    EXPECT_EQ(w.Value("Content-Type"), kUrlEncoded);
    EXPECT_EQ(w.Value("Content-Length"), std::to_string(w.body.size()));
    // libcurl may add "Expect: 100-continue" to larger POST bodies, and the test expects the
    // client never to send it.
    EXPECT_TRUE(w.Values("Expect").empty());
    // Plain field names are form fields, never header lines.
    EXPECT_TRUE(w.Values("arg1").empty());
    EXPECT_TRUE(w.Values("arg2").empty());
    if (c.korvex) {
      EXPECT_EQ(w.Value("x-korvex-data"), c.korvex);
    } else {
      EXPECT_TRUE(w.Values("x-korvex-data").empty());
    }
    // X-Evil must appear in no case; on the internal network the value holding CR LF is never sent
    // at all.
    EXPECT_TRUE(w.Values("X-Evil").empty());
  }
}

TEST_F(HttpClientTest, ReplyStatusDecidesTheResult) {
  struct Case {
    const char *name;
    Server::Reply reply;
    int result;
    int code;
    std::string text;
    std::string body;  // the form's body afterwards
  };
  // Only 200 counts as success. Any other status returns 0, with m_nErrorCode set to the status
  // and m_strErrorText set to the reason phrase: the server's own, or the standard phrase ("Not
  // Found") when it sends none. On failure m_strBody keeps "previous". A 200 body loses outer
  // whitespace only, so the inner double space survives.
  const Case cases[] = {
      {"200 body trimmed at both ends only",
       {200, "", "\r\n\t  two  words \t\r\n", "", 0, false},
       1,
       0,
       "",
       "two  words"},
      {"200 empty body", {200, "", "", "", 0, false}, 1, 0, "", ""},
      {"500 with its status text",
       {500, "Boom Happened", "details", "", 0, false},
       0,
       500,
       "Boom Happened",
       "previous"},
      {"404 standard text", {404, "", "nope", "", 0, false}, 0, 404, "Not Found", "previous"},
      // Redirects are not followed: only 200 counts.
      {"302 is a failure", {302, "Found", "", "", 0, false}, 0, 302, "Found", "previous"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server_->Configure(c.reply);
    CHttpForm form = LocalForm();
    Hooks hooks;
    hooks.Attach(form);
    form.m_strBody = "previous";
    form.AddParam("docid", "17");
    EXPECT_EQ(form.Send("/status", 0), c.result);
    EXPECT_EQ(form.m_nErrorCode, c.code);
    EXPECT_EQ(form.m_strErrorText, c.text);
    EXPECT_EQ(form.m_strBody, c.body);
    ASSERT_FALSE(hooks.messages.empty());
    // The last message is "Completed." on success and the error text otherwise.
    EXPECT_EQ(hooks.messages.back(), c.result == 1 ? std::string("Completed.") : c.text);
  }
}

TEST_F(HttpClientTest, PlatformFailuresEndTheRequestWithCurlsError) {
  struct Case {
    const char *name;
    Server::Reply reply;
    int port;  // 0: the test server
    int https;
    long idleSeconds;
    CURLcode code;
  };
  // Expected results: a free loopback port refuses the connection; close=1 drops the connection
  // with no answer; a 6-second delay outlasts a 1-second no-data limit; and TLS against a plain
  // server fails its handshake.
  const Case cases[] = {
      {"connection refused", {}, kxt::freeLoopbackPort(), 0, 0, CURLE_COULDNT_CONNECT},
      {"closed without an answer", {200, "", "", "", 0, true}, 0, 0, 0, CURLE_GOT_NOTHING},
      // A server that never answers: the idle time-out (shortened here) ends the request.
      {"stalled server", {200, "", "late", "", 6, false}, 0, 0, 1, CURLE_OPERATION_TIMEDOUT},
      {"https to a plain server", {}, 0, 1, 0, CURLE_SSL_CONNECT_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server_->Configure(c.reply);
    if (c.idleSeconds > 0) WebRequest::SetTimeoutsForTesting(10000, c.idleSeconds, 60000);
    CHttpForm form("127.0.0.1", c.port ? c.port : server_->port(), c.https);
    form.m_strBody = "previous";
    form.AddParam("arg1", "x");
    int result = form.Send("/check", 0);
    WebRequest::ResetTimeouts();
    // Platform failures return a negative value. m_nErrorCode then holds the CURLcode, and the
    // error text begins with libcurl's own message for it, is at most 255 characters and leaves
    // the body untouched.
    EXPECT_LT(result, 0);
    EXPECT_EQ(form.m_nErrorCode, int(c.code));
    EXPECT_EQ(form.m_strErrorText.compare(0, std::strlen(curl_easy_strerror(c.code)),
                                          curl_easy_strerror(c.code)),
              0)
        << form.m_strErrorText;
    EXPECT_LE(form.m_strErrorText.size(), 255u);
    EXPECT_EQ(form.m_strBody, "previous");
  }
}

// ---- URLs --------------------------------------------------------------------------------

TEST_F(HttpClientTest, UrlHandlingAtConstructionAndSetUrl) {
  struct Case {
    const char *hostText;
    int port;
    int https;
    const char *url;  // handed to SetUrl
    const char *scheme;
    const char *host;
    int expPort;
    int expHttps;
    const char *path;
    int result;
    const char *error;
  };
  // Expected behaviour: only lowercase "http" and "https" are accepted, so "Http" and "HTTPS" fail
  // with the assembled URL in the error. A port inside the host text (9090) beats the port
  // argument (7). A scheme-less host takes 80 or 443 from the https flag. A relative path gains
  // '/', and an empty one becomes "/". An empty host fails.
  const Case cases[] = {
      {"https://docs.example:8443/app/x", 0, 0, "Vrel/requestAuth.do", "https", "docs.example",
       8443, 1, "/Vrel/requestAuth.do", 1, ""},
      {"docs.example", 0, 0, "Vrel/reqIntnIp.do", "http", "docs.example", 80, 0,
       "/Vrel/reqIntnIp.do", 1, ""},
      {"docs.example", 0, 1, "/a", "https", "docs.example", 443, 1, "/a", 1, ""},
      {"docs.example:9090", 7, 0, "a?b=1", "http", "docs.example", 9090, 0, "/a?b=1", 1, ""},
      {"Http://docs.example", 0, 0, "", "Http", "docs.example", 80, 0, "/", 0,
       "ERROR: Invalid URL(Http://docs.example:80/)"},
      {"HTTPS://docs.example:8443/x", 0, 0, "Vrel/requestAuth.do", "HTTPS", "docs.example", 8443, 0,
       "/Vrel/requestAuth.do", 0,
       "ERROR: Invalid URL(HTTPS://docs.example:8443/Vrel/requestAuth.do)"},
      // A URL replaces scheme, host and path; a port only when it names one.
      {"docs.example", 7000, 0, "http://other.example:8080/a/b", "http", "other.example", 8080, 0,
       "/a/b", 1, ""},
      {"docs.example", 7000, 0, "https://other.example", "https", "other.example", 7000, 1, "/", 1,
       ""},
      {"", 0, 0, "x", "http", "", 80, 0, "/x", 0, "ERROR: Invalid URL(http://:80/x)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.hostText) + " + " + c.url);
    CHttpForm form(c.hostText, c.port, c.https);
    EXPECT_EQ(form.SetUrl(c.url), c.result);
    EXPECT_EQ(form.m_strScheme, c.scheme);
    EXPECT_EQ(form.m_strHost, c.host);
    EXPECT_EQ(form.m_nPort, c.expPort);
    EXPECT_EQ(form.m_bHttps, c.expHttps);
    EXPECT_EQ(form.m_strPath, c.path);
    EXPECT_EQ(form.m_strErrorText, c.error);
    // A rejected URL sets code -1, and an accepted one leaves code 0.
    EXPECT_EQ(form.m_nErrorCode, c.result ? 0 : -1);
  }

  // An invalid URL ends Send before anything is sent.
  const int before = server_->LastSeq();
  CHttpForm form("HTTP://127.0.0.1:" + std::to_string(server_->port()), 0, 0);
  form.AddParam("arg1", "x");
  EXPECT_EQ(form.Send("Vrel/requestAuth.do", 0), 0);
  EXPECT_EQ(form.m_nErrorCode, -1);
  EXPECT_EQ(form.m_strErrorText, "ERROR: Invalid URL(HTTP://127.0.0.1:" +
                                     std::to_string(server_->port()) + "/Vrel/requestAuth.do)");
  EXPECT_EQ(server_->LastSeq(), before);
}

TEST_F(HttpClientTest, TextHelpers) {
  struct SplitCase {
    const char *text;
    bool ok;
    const char *scheme, *host, *path;
  };
  for (const SplitCase &c : std::vector<SplitCase>{
           {"https://h.example:8443/a/b?c", true, "https", "h.example:8443", "/a/b?c"},
           {"http://h.example", false, "http", "h.example", ""},
           {"h.example/a", false, "", "", ""},
           {"http:///a", false, "http", "", "/a"},
       }) {
    SCOPED_TRACE(c.text);
    std::string scheme = "old", host = "old", path = "old";
    EXPECT_EQ(SplitUrl(c.text, scheme, host, path), c.ok);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
  }

  struct DelimCase {
    const char *text, *delims, *head, *rest;
  };
  // The head runs to the first character found in delims. The rest then skips the whole following
  // run of delimiter characters: "name  = = value=x" skips "  = = " and keeps "value=x". Only
  // listed characters are skipped, so "a; b" with ";" keeps " b".
  for (const DelimCase &c : std::vector<DelimCase>{
           {"name=value", "= ", "name", "value"},
           {"name  = = value=x", "= ", "name", "value=x"},
           {"flag", "= ", "flag", ""},
           {"=v", "=", "", "v"},
           {"a; b", ";", "a", " b"},
       }) {
    SCOPED_TRACE(c.text);
    std::string head, rest;
    SplitAtDelimiter(c.text, c.delims, head, rest);
    EXPECT_EQ(head, c.head);
    EXPECT_EQ(rest, c.rest);
  }

  struct EncodeCase {
    std::string text, encoded;
  };
  // Letters, digits, '*', '-', '.' and '_' stay as they are. Everything else, including '~' and an
  // embedded zero byte (a three-byte string), becomes uppercase %XX. Each result is also left in
  // g_strTextResult.
  for (const EncodeCase &c : std::vector<EncodeCase>{
           {"AZaz09*-._", "AZaz09*-._"},
           {"a b+c/d=e", "a%20b%2Bc%2Fd%3De"},
           {"\x80\xFF\xEA\xB0\x80", "%80%FF%EA%B0%80"},
           {"&?:~%\r\n", "%26%3F%3A%7E%25%0D%0A"},
           {std::string("a\0b", 3), "a%00b"},
           {"", ""},
       }) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(UrlEncode(c.text), c.encoded);
    EXPECT_EQ(g_strTextResult, c.encoded);
  }

  // Only plain names go into a URL-encoded body, in the order of first addition.
  HttpParamMap params;
  HttpParamOrder order;
  // Mirrors how a form keeps parameters: a name enters the order only on first addition. Re-adding
  // zeta keeps it first with value 4.
  auto add = [&](const std::string &n, const std::string &v) {
    if (!params.count(n)) order.push_back(n);
    params[n] = v;
  };
  add("zeta", "1");
  add("alpha", "2 3");
  add("Content-Type:", "x");
  add("?CONTENT_FILE?", "/tmp/x");
  add("a=b", "x");
  add("", "empty");
  add("zeta", "4");
  // Header-style names (with ':'), "?...?" control names, names holding '=' and empty names are
  // left out of the encoded body. m_nTotalLength is 18 = "zeta=4" (6) + "&" (1) + "alpha=2%203"
  // (11).
  auto body = HttpPostData::FromParams(&params, &order);
  EXPECT_EQ(body->m_strContentType, kUrlEncoded);
  EXPECT_EQ(BuildUrlEncodedBody(*body), "zeta=4&alpha=2%203");
  EXPECT_EQ(body->m_nTotalLength, 18);
  EXPECT_EQ(body->m_nFileCount, 0);
  // The content type is compared case-insensitively. A type other than the form type yields an
  // empty encoded body.
  body->m_strContentType = "Application/X-WWW-Form-URLEncoded";
  EXPECT_EQ(BuildUrlEncodedBody(*body), "zeta=4&alpha=2%203");
  body->m_strContentType = "text/plain";
  EXPECT_EQ(BuildUrlEncodedBody(*body), "");

  // The raw data stops at its first zero byte: 13 bytes in, "raw&text" (8) kept. The result is
  // sent as it is, without encoding.
  auto raw = HttpPostData::FromRawData(std::string("raw&text\0tail", 13), "");
  EXPECT_EQ(*raw->m_pRawData, "raw&text");
  EXPECT_EQ(raw->m_nTotalLength, 8);
  EXPECT_EQ(BuildUrlEncodedBody(*raw), "raw&text");
}

// ---- GET, raw and file bodies ------------------------------------------------------------

TEST_F(HttpClientTest, RawFileAndGetRequests) {
  const std::string binary = AllBytes(1300);
  const std::string binPath = dir_.file("payload.bin");
  kxt::writeFile(binPath, binary);
  // Large enough for libcurl to ask for "100-continue" unless told not to.
  const std::string large = AllBytes(3 << 20);
  const std::string largePath = dir_.file("large.dat");
  kxt::writeFile(largePath, large);
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> params;
    const char *path;
    const char *method;
    std::string target;
    std::string contentType;  // empty: none expected
    std::string body;
  };
  // Expected rules: ?POST_DATA? and ?POST_FILE? supply the body and ?POST_TYPE? its type. Plain
  // parameters then move into the query, joined with '&' when the path already holds '?' (even a
  // bare one, giving "?&n=1") and with '?' otherwise. Untyped raw data gets the form type and an
  // untyped file gets GetMimeType's answer. With nothing to post the request is a GET without
  // Content-Type.
  const Case cases[] = {
      {"raw body with its type; parameters after &",
       {{"?POST_DATA?", "line one\nline+two"}, {"?POST_TYPE?", "text/plain"}, {"who", "a b/c"}},
       "upload?x=1",
       "POST",
       "/upload?x=1&who=a%20b%2Fc",
       "text/plain",
       "line one\nline+two"},
      {"raw body without type; parameters after ?",
       {{"who", "me"}, {"?POST_DATA?", "k=v&k2=v2"}},
       "upload",
       "POST",
       "/upload?who=me",
       kUrlEncoded,
       "k=v&k2=v2"},
      {"file body with its type",
       {{"?POST_FILE?", binPath}, {"?POST_TYPE?", "application/octet-stream"}},
       "/files/in",
       "POST",
       "/files/in",
       "application/octet-stream",
       binary},
      {"file body typed by its extension",
       {{"?POST_FILE?", binPath}, {"n", "1"}},
       "/files/in?",
       "POST",
       "/files/in?&n=1",
       GetMimeType(binPath),
       binary},
      {"large file body goes out at once",
       {{"?POST_FILE?", largePath}, {"?POST_TYPE?", "application/octet-stream"}},
       "/files/large",
       "POST",
       "/files/large",
       "application/octet-stream",
       large},
      {"no plain parameter makes a GET", {}, "plain/path?q=1", "GET", "/plain/path?q=1", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CHttpForm form = LocalForm();
    Hooks hooks;
    hooks.Attach(form);
    for (const auto &p : c.params) form.AddParam(p.first, p.second);
    ASSERT_EQ(form.Send(c.path, 0), 1) << form.m_strErrorText;
    EXPECT_EQ(form.m_strBody, "OK");
    Wire w = server_->Last();
    EXPECT_EQ(w.method, c.method);
    EXPECT_EQ(w.target, c.target);
    EXPECT_EQ(w.body, c.body);
    if (c.contentType.empty()) {
      EXPECT_TRUE(w.Values("Content-Type").empty());
    } else {
      EXPECT_EQ(w.Value("Content-Type"), c.contentType);
      EXPECT_EQ(w.Value("Content-Length"), std::to_string(c.body.size()));
    }
    EXPECT_EQ(w.Value("User-Agent"), "Quorvia");
    EXPECT_TRUE(w.Values("Expect").empty());
    // The first progress message names the method, as in "Sending Request (GET)...".
    EXPECT_EQ(hooks.messages.front(), std::string("Sending Request (") + c.method + ")...");
  }
}

// ---- Multipart bodies ----------------------------------------------------------------------

TEST_F(HttpClientTest, MultipartBodyMatchesItsAnnouncedLength) {
  // At 512 bytes a piece, 1500 bytes take three pieces: 512, 512 and 476.
  const std::string big = AllBytes(1500);  // several 512-byte pieces
  const std::string bigPath = dir_.file("scan.pdf");
  const std::string emptyPath = dir_.file("empty.txt");
  kxt::writeFile(bigPath, big);
  kxt::writeFile(emptyPath, "");

  CHttpForm form = LocalForm();
  Hooks hooks;
  hooks.Attach(form);
  form.AddParam("note", "hello world");
  // A leading '&' marks a file field. The part is named without the '&' and carries the file's
  // base name and GetMimeType's type.
  form.AddParam("&upload", bigPath);
  form.AddParam("X-Skip:", "header only");
  form.AddParam("&blank", emptyPath);
  form.AddParam("after", "");
  // The length is predicted from a separate FromParams before sending, and later compared with the
  // bytes that actually arrived.
  auto expectedLength =
      HttpPostData::FromParams(&form.m_mapParams, &form.m_arrParamOrder)->m_nTotalLength;
  ASSERT_EQ(form.Send("multi", 0), 1) << form.m_strErrorText;

  Wire w = server_->Last();
  EXPECT_EQ(w.method, "POST");
  EXPECT_EQ(w.Value("X-Skip"), "header only");
  const std::string type = w.Value("Content-Type");
  // The announced boundary is 27 dashes and 32 lowercase hex digits. Each delimiter line in the
  // body adds "--" in front (29 dashes), and the last one also gets "--" at its end.
  const std::string prefix = "multipart/form-data; boundary=---------------------------";
  ASSERT_EQ(type.compare(0, prefix.size(), prefix), 0) << type;
  const std::string b = type.substr(prefix.size());
  EXPECT_EQ(b.size(), 32u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string dash = "-----------------------------" + b;
  const std::string expected =
      dash + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello world\r\n" + dash +
      "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"scan.pdf\"\r\n"
      "Content-Type: " +
      GetMimeType(bigPath) + "\r\n\r\n" + big + "\r\n" + dash +
      "\r\nContent-Disposition: form-data; name=\"blank\"; filename=\"empty.txt\"\r\n"
      "Content-Type: " +
      GetMimeType(emptyPath) + "\r\n\r\n\r\n" + dash +
      "\r\nContent-Disposition: form-data; name=\"after\"\r\n\r\n\r\n" + dash + "--\r\n";
  EXPECT_EQ(w.body, expected);
  EXPECT_EQ(w.Value("Content-Length"), std::to_string(w.body.size()));
  EXPECT_EQ(expectedLength, (long long)w.body.size());

  // Progress: starts at 0, grows, ends below or at the total, always with the total.
  ASSERT_GE(hooks.progress.size(), 4u);
  EXPECT_EQ(hooks.progress.front().first, 0);
  for (size_t i = 0; i < hooks.progress.size(); ++i) {
    EXPECT_EQ(hooks.progress[i].second, (long long)w.body.size());
    if (i > 0) {
      EXPECT_GE(hooks.progress[i].first, hooks.progress[i - 1].first);
    }
  }
  EXPECT_LE(hooks.progress.back().first, (long long)w.body.size());

  // Two bodies never share a boundary.
  auto one = HttpPostData::FromParams(&form.m_mapParams, &form.m_arrParamOrder);
  auto two = HttpPostData::FromParams(&form.m_mapParams, &form.m_arrParamOrder);
  EXPECT_NE(one->m_strBoundary, two->m_strBoundary);
}

TEST_F(HttpClientTest, MultipartFailuresSendNothing) {
  const std::string path = dir_.file("doc.bin");
  kxt::writeFile(path, AllBytes(2000));
  struct Case {
    const char *name;
    std::string file;
    int cancelAt;
    int result;
    int code;
    std::string text;
  };
  const std::string missing = dir_.file("missing.bin");
  // Cancelling through the progress hook (the second or the fourth call) returns 0 with no error
  // code. A missing file or a folder gives -1, code -10 and the path in the text. In every case
  // the server must record no request.
  const Case cases[] = {
      {"cancelled after the first part", path, 1, 0, 0, ""},
      {"cancelled inside the file", path, 3, 0, 0, ""},
      {"file cannot be opened", missing, -1, -1, -10, "ERROR: Cannot Open File(" + missing + ")"},
      {"a folder in the file's place", dir_.path, -1, -1, -10,
       "ERROR: Cannot Open File(" + dir_.path + ")"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int before = server_->LastSeq();
    CHttpForm form = LocalForm();
    Hooks hooks;
    hooks.cancelAt = c.cancelAt;
    hooks.Attach(form);
    form.AddParam("first", "v");
    form.AddParam("&doc", c.file);
    EXPECT_EQ(form.Send("multi", 0), c.result);
    EXPECT_EQ(form.m_nErrorCode, c.code);
    EXPECT_EQ(form.m_strErrorText, c.text);
    EXPECT_EQ(server_->LastSeq(), before);
  }
}

// ---- Replies into files ------------------------------------------------------------------------

TEST_F(HttpClientTest, ReplyIntoFile) {
  // Ten thousand bytes of AllBytes holds several zero bytes, so any text-style handling of the
  // reply would shorten the file.
  const std::string reply = AllBytes(10000);  // holds zero bytes
  struct Case {
    const char *name;
    Server::Reply server;
    bool post;       // adds a plain parameter
    bool badFolder;  // the file cannot be created
    int cancelAt;
    int result;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"GET into a file", {200, "", reply, "", 0, false}, false, false, -1, 1, 0, ""},
      {"POST into a file", {200, "", reply, "", 0, false}, true, false, -1, 1, 0, ""},
      {"failed reply deletes the file",
       {503, "Busy", "x", "", 0, false},
       true,
       false,
       -1,
       0,
       503,
       "Busy"},
      {"cancelled download deletes the file",
       {200, "", reply, "", 0, false},
       false,
       false,
       1,
       -1,
       -5,
       "ERROR: HTTP Request Canceled"},
      {"file cannot be created", {200, "", reply, "", 0, false}, false, true, -1, -1, -6, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server_->Configure(c.server);
    const std::string target =
        c.badFolder ? dir_.file("no/such/folder/out.bin") : dir_.file("out.bin");
    // Writing "stale" first means success must replace the whole file and failure must remove a
    // file that already existed.
    if (!c.badFolder) kxt::writeFile(target, "stale");
    CHttpForm form = LocalForm();
    Hooks hooks;
    hooks.cancelAt = c.cancelAt;
    hooks.Attach(form);
    form.AddParam("?CONTENT_FILE?", target);
    if (c.post) form.AddParam("docid", "9");
    EXPECT_EQ(form.Send("download", 0), c.result);
    EXPECT_EQ(form.m_nErrorCode, c.code);
    EXPECT_EQ(form.m_strErrorText,
              c.badFolder ? "ERROR: Cannot Open File(" + target + ")" : c.text);
    EXPECT_EQ(server_->Last().method, c.post ? "POST" : "GET");
    // With ?CONTENT_FILE? the reply goes to the file, and m_strBody stays empty whatever the
    // outcome.
    EXPECT_TRUE(form.m_strBody.empty());
    if (c.result == 1) {
      EXPECT_EQ(kxt::readFile(target), reply);
      ASSERT_FALSE(hooks.progress.empty());
      // The last progress call reports all 10000 bytes done out of 10000.
      EXPECT_EQ(hooks.progress.back(),
                std::make_pair((long long)reply.size(), (long long)reply.size()));
    } else {
      EXPECT_FALSE(kxt::fileExists(target));
    }
  }
}

// ---- Servers that misbehave ------------------------------------------------------------------

// What a request run in a child process gave, and how much the child's peak resident
// memory grew while it ran (in KiB).
struct ChildRun {
  int result = 0;
  int code = 0;
  std::string text;
  // Stays -1 when the child reported nothing.
  long growthKiB = -1;
};

// On Linux ru_maxrss is the peak resident size in KiB.
long PeakKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Sends the form in a child process, whose peak memory starts from what it held at the
// fork, so the growth is this request's alone.
ChildRun SendInChild(CHttpForm &form, const std::string &path) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long before = PeakKiB();
    int result = form.Send(path, 0);
    std::string out = std::to_string(result) + "\n" + std::to_string(form.m_nErrorCode) + "\n" +
                      std::to_string(PeakKiB() - before) + "\n" + form.m_strErrorText;
    ssize_t ignored = write(fds[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string in;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) in.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::istringstream lines(in);
  std::string line;
  if (std::getline(lines, line)) run.result = std::atoi(line.c_str());
  if (std::getline(lines, line)) run.code = std::atoi(line.c_str());
  if (std::getline(lines, line)) run.growthKiB = std::atol(line.c_str());
  // The error text is read up to the end of the data rather than to a newline, so any line breaks
  // in it survive.
  std::getline(lines, run.text, '\0');
  return run;
}

// Repeats the 16 characters "0123456789abcdef" and cuts to size. The tests compare it with replies
// requested through "&size=".
std::string Pattern(size_t size) {
  std::string text;
  while (text.size() < size) text += "0123456789abcdef";
  text.resize(size);
  return text;
}

// A reply read into memory may hold at most 1 MiB: a longer one, announced or sent
// without end, fails the request with its own error text, and memory stays low.
TEST_F(HttpClientTest, RepliesReadIntoMemoryAreCapped) {
  // 1048576 is 1 << 20, one MiB.
  ASSERT_EQ(kMaxReplyInMemory, 1048576);
  const std::string tooLarge = "ERROR: Reply Too Large(more than 1048576 bytes)";
  struct Case {
    const char *name;
    std::string misbehaviour;
    int result;
  };
  // Expected results: exactly 1 MiB passes, one byte more fails, and so do an 8 MiB announcement
  // and an endless chunked body.
  const Case cases[] = {
      {"exactly 1 MiB", "&size=1048576", 1},
      {"one byte more", "&size=1048577", -1},
      {"8 MiB announced", "&size=8388608", -1},
      {"a chunked body without end", "&endless=0", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server_->Configure(Server::Reply(), c.misbehaviour);
    CHttpForm form = LocalForm();
    form.m_strBody = "previous";
    form.AddParam("arg1", "x");
    ChildRun run = SendInChild(form, "/big");
    EXPECT_EQ(run.result, c.result) << run.text;
    // The child only reports numbers and text, so the send is repeated in this process to inspect
    // the form's body and error text.
    if (c.result == 1) {
      EXPECT_EQ(form.Send("/big", 0), 1);
      EXPECT_EQ(form.m_strBody, Pattern(1048576));
    } else {
      EXPECT_EQ(run.code, int(CURLE_FILESIZE_EXCEEDED));
      EXPECT_EQ(run.text, tooLarge);
      // The child's peak must grow by less than 32 MiB, which rules out buffering an 8 MiB or
      // endless reply.
      EXPECT_LT(run.growthKiB, 32 * 1024);
      EXPECT_EQ(form.Send("/big", 0), -1);
      EXPECT_EQ(form.m_strErrorText, tooLarge);
      EXPECT_EQ(form.m_strBody, "previous");
    }
  }
}

// A reply written to a file may be of any length; it does not pass through memory.
TEST_F(HttpClientTest, LargeRepliesIntoAFileKeepMemoryLow) {
  // 40u << 20 is 41943040 bytes. A growth under 16 MiB shows that the reply never sat whole in
  // memory.
  const size_t size = 40u << 20;
  server_->Configure(Server::Reply(), "&size=" + std::to_string(size));
  const std::string target = dir_.file("large.bin");
  CHttpForm form = LocalForm();
  form.AddParam("?CONTENT_FILE?", target);
  form.AddParam("docid", "9");
  ChildRun run = SendInChild(form, "/download");
  ASSERT_EQ(run.result, 1) << run.text;
  EXPECT_LT(run.growthKiB, 16 * 1024);
  // EXPECT_TRUE on == keeps gtest from printing two 40 MiB strings when they differ.
  EXPECT_TRUE(kxt::readFile(target) == Pattern(size)) << "the file holds the whole reply";
}

// A server that trickles its reply or sends a body without end, each byte well within the
// no-data limit, holds no request beyond its overall time limit (shortened here to 2 s, the
// no-data limit to 10 s): the request fails like any other failed request.
TEST_F(HttpClientTest, TricklingAndEndlessRepliesEndAtTheOverallTimeLimit) {
  struct Case {
    const char *name;
    std::string misbehaviour;
    bool toFile;
  };
  // Each byte or 16 KiB piece arrives every 0.2 s, well inside the 10 s no-data limit, so only the
  // 2 s overall limit can end the request.
  const Case cases[] = {
      {"one byte every 0.2 s", "&trickle=0.2", false},
      {"one byte every 0.2 s into a file", "&trickle=0.2", true},
      {"16 KiB every 0.2 s without end", "&endless=0.2", false},
      {"16 KiB every 0.2 s without end into a file", "&endless=0.2", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server_->Configure({200, "", "a reply that takes its time to arrive", "", 0, false}, c.misbehaviour);
    // Set after Configure and reset right after Send, so the timing checks run with the default
    // limits back in place.
    WebRequest::SetTimeoutsForTesting(10000, 10, 2000);
    const std::string target = dir_.file("slow.bin");
    CHttpForm form = LocalForm();
    form.m_strBody = "previous";
    form.AddParam("arg1", "x");
    if (c.toFile) form.AddParam("?CONTENT_FILE?", target);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(form.Send("/slow", 0), -1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WebRequest::ResetTimeouts();
    // Between 1.5 s and 10 s shows that the 2 s overall limit fired, not the no-data limit or a
    // hang.
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(form.m_nErrorCode, int(CURLE_OPERATION_TIMEDOUT));
    const std::string timedOut = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(form.m_strErrorText.compare(0, timedOut.size(), timedOut), 0) << form.m_strErrorText;
    EXPECT_EQ(form.m_strBody, "previous");
    // A failed download into a file must leave no file behind.
    EXPECT_FALSE(kxt::fileExists(target));
  }
}

// ---- Cookies ---------------------------------------------------------------------------------

TEST_F(HttpClientTest, CookieTextParsingJoiningAndJar) {
  struct ParseCase {
    const char *text;
    int count;
    std::map<std::string, std::string> pairs;
  };
  // Expected parsing: pairs split on ';', spaces around names and values are trimmed, and the
  // first '=' divides name from value, so "x==" survives. Flags get empty values, and empty
  // segments and empty names are dropped. The count is of accepted pairs, duplicates included:
  // "a=1; a=2" counts 2 while the map keeps a=2.
  for (const ParseCase &c : std::vector<ParseCase>{
           {"a=1; b = 2;c", 3, {{"a", "1"}, {"b", "2"}, {"c", ""}}},
           {" sid=x==; Path=/app ; HttpOnly",
            3,
            {{"sid", "x=="}, {"Path", "/app"}, {"HttpOnly", ""}}},
           {";;  ; =lost; a=1; a=2", 2, {{"a", "2"}}},
           {"", 0, {}},
       }) {
    SCOPED_TRACE(c.text);
    std::map<std::string, std::string> map;
    EXPECT_EQ(ParseCookieText(c.text, map), c.count);
    EXPECT_EQ(map, c.pairs);
  }

  // Names are sorted, any path attribute is dropped case-insensitively, and "path=/" is appended
  // once when at least one cookie remains. A path-only or empty list joins to "".
  EXPECT_EQ(JoinCookieText({{"b", "2"}, {"a", "1"}, {"PATH", "/x"}}), "a=1; b=2; path=/");
  EXPECT_EQ(JoinCookieText({{"path", "/"}}), "");
  EXPECT_EQ(JoinCookieText({}), "");

  // A second store into the same key merges: b is replaced by 3 and c is added.
  StoreCookie("http://h.example/", "a=1; b=2");
  StoreCookie("http://h.example/", "b=3; c=4; path=/");
  EXPECT_EQ(g_mapCookieJar["http://h.example/"], "a=1; b=3; c=4; path=/");

  struct ResponseCase {
    const char *host;
    int port;
    int https;
    const char *setCookie;
    const char *url;
  };
  // The jar key is the form's scheme and host, with the port only when it is not the scheme's
  // default (80 for http, 443 for https), followed by the cookie's Path or "/". The stored value
  // always ends in "path=/".
  for (const ResponseCase &c : std::vector<ResponseCase>{
           {"h.example", 80, 0, "t=1", "http://h.example/"},
           {"h.example", 8080, 0, "t=1; Path=/app", "http://h.example:8080/app"},
           {"h.example", 443, 1, "t=1", "https://h.example/"},
           {"h.example", 80, 1, "t=1", "https://h.example:80/"},
       }) {
    SCOPED_TRACE(c.url);
    g_mapCookieJar.clear();
    CHttpForm form(c.host, c.port, c.https);
    StoreResponseCookie(form, c.setCookie);
    ASSERT_EQ(g_mapCookieJar.size(), 1u);
    EXPECT_EQ(g_mapCookieJar.begin()->first, c.url);
    EXPECT_EQ(g_mapCookieJar.begin()->second, "t=1; path=/");
  }
}

TEST_F(HttpClientTest, CookiesTravelThroughTheJar) {
  const std::string base = server_->Base() + "/";

  // A "Cookie:" parameter goes to the jar and from there onto the request.
  CHttpForm first = LocalForm();
  first.AddParam("cOOkie:", "sid=abc; lang=ko");
  first.AddParam("arg1", "x");
  ASSERT_EQ(first.Send("one", 0), 1) << first.m_strErrorText;
  EXPECT_EQ(g_mapCookieJar[base], "lang=ko; sid=abc; path=/");
  Wire w = server_->Last();
  EXPECT_EQ(w.Value("Cookie"), "lang=ko; sid=abc");
  EXPECT_EQ(w.body, "arg1=x");

  // A reply's Set-Cookie is kept only when the form asks for it.
  server_->Configure({200, "", "OK", "tok=xyz; Path=/; HttpOnly", 0, false});
  CHttpForm ignoring = LocalForm();
  ignoring.AddParam("arg1", "x");
  ASSERT_EQ(ignoring.Send("two", 0), 1);
  EXPECT_EQ(g_mapCookieJar[base], "lang=ko; sid=abc; path=/");

  CHttpForm storing = LocalForm();
  storing.m_bStoreCookies = 1;
  storing.AddParam("arg1", "x");
  ASSERT_EQ(storing.Send("three", 0), 1);
  // Stored Set-Cookie text merges with the existing cookies. Its Path is dropped, but the flag
  // HttpOnly is kept as an empty-valued cookie.
  EXPECT_EQ(g_mapCookieJar[base], "HttpOnly=; lang=ko; sid=abc; tok=xyz; path=/");

  // Back to the default reply, so the server stops sending Set-Cookie.
  server_->Configure(Server::Reply());
  CHttpForm later = LocalForm();
  later.AddParam("arg1", "x");
  ASSERT_EQ(later.Send("four", 0), 1);
  // The header leaves out the empty-valued HttpOnly entry held in the jar.
  EXPECT_EQ(server_->Last().Value("Cookie"), "lang=ko; sid=abc; tok=xyz");
}

// ---- Header safety -------------------------------------------------------------------------

TEST_F(HttpClientTest, LineBreaksNeverReachTheHeaders) {
  struct Case {
    const char *name;
    std::string auth;
    std::vector<std::pair<std::string, std::string>> params;
    std::string path;
    int result;
    int code;
    std::string text;  // the error text starts with it
  };
  const std::string badUrl = curl_easy_strerror(CURLE_URL_MALFORMAT);
  // Expected results: a CR or LF in the authorisation value, a header parameter, the raw body type
  // or a cookie returns -1 with code -1 and a text naming the field. A line break in the path
  // fails inside libcurl with its malformed-URL code. Every failing case must send nothing.
  const Case cases[] = {
      {"authorisation value with CR LF",
       "abc\r\nX-Evil: 1",
       {{"docid", "1"}},
       "status",
       -1,
       -1,
       "ERROR: Invalid Header Value(x-korvex-data)"},
      {"authorisation value with LF",
       "abc\nX-Evil: 1",
       {{"docid", "1"}},
       "status",
       -1,
       -1,
       "ERROR: Invalid Header Value(x-korvex-data)"},
      {"header parameter with CR LF",
       "ok",
       {{"docid", "1"}, {"X-Extra:", "a\r\nX-Evil: 1"}},
       "status",
       -1,
       -1,
       "ERROR: Invalid Header Value(X-Extra)"},
      {"raw body type with CR LF",
       "ok",
       {{"?POST_DATA?", "d"}, {"?POST_TYPE?", "text/plain\r\nX-Evil: 1"}},
       "status",
       -1,
       -1,
       "ERROR: Invalid Header Value(Content-Type)"},
      {"cookie with CR LF",
       "ok",
       {{"docid", "1"}, {"Cookie:", "a=1\r\nX-Evil: 1"}},
       "status",
       -1,
       -1,
       "ERROR: Invalid Cookie Value"},
      {"request path with CR LF",
       "ok",
       {{"docid", "1"}},
       "status\r\nX-Evil: 1",
       -1,
       CURLE_URL_MALFORMAT,
       badUrl},
      {"clean header parameter is sent",
       "ok",
       {{"docid", "1"}, {"X-Extra:", "fine"}},
       "status",
       1,
       0,
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_mapCookieJar.clear();
    g_strAuthResult = c.auth;
    const int before = server_->LastSeq();
    CHttpForm form = LocalForm();
    for (const auto &p : c.params) form.AddParam(p.first, p.second);
    // Header mode 1 puts the authorisation value into x-korvex-data.
    EXPECT_EQ(form.Send(c.path, 1), c.result);
    EXPECT_EQ(form.m_nErrorCode, c.code);
    EXPECT_EQ(form.m_strErrorText.compare(0, c.text.size(), c.text), 0) << form.m_strErrorText;
    // A prefix compare with an empty expected text always passes, so this line also requires that
    // a successful send leaves the error text empty.
    EXPECT_EQ(form.m_strErrorText.empty(), c.text.empty());
    if (c.result == 1) {
      Wire w = server_->Last();
      EXPECT_EQ(w.Value("X-Extra"), "fine");
      EXPECT_EQ(w.Value("x-korvex-data"), "ok");
    } else {
      EXPECT_EQ(server_->LastSeq(), before);
    }
  }
}

// ---- The transport's slots -------------------------------------------------------------------

TEST_F(HttpClientTest, TransportSlots) {
  CHttpForm form = LocalForm();
  std::unique_ptr<Request> r = CreateWebRequest(form);
  // A new transport has status -1 until a reply is read.
  EXPECT_EQ(r->m_nStatusCode, -1);
  EXPECT_EQ(r->m_strUserAgent, "Quorvia");
  EXPECT_EQ(r->OpenRequest("/x", 1, 0), 0);  // not connected
  EXPECT_EQ(r->SendRequest("", 0, nullptr, 0), 0);
  EXPECT_EQ(r->EndRequest(), 0);
  ASSERT_EQ(r->Connect("127.0.0.1", server_->port()), 1);
  ASSERT_EQ(r->OpenRequest("/slots", 1, 0), 1);

  // Header names are matched case-insensitively. A name without a trailing colon, or with a space
  // in it, is refused with 0 and no error code.
  EXPECT_EQ(r->AddHeader("Content-Type:", "text/plain", 0), 25);  // "Content-Type: text/plain\n"
  EXPECT_EQ(r->AddHeader("content-type:", "text/html", 0), 0);    // present, not replaced
  // The replace flag swaps the existing value: "Content-Type: text/csv\n" is 13 + 1 + 8 + 1 = 23.
  EXPECT_EQ(r->AddHeader("Content-Type:", "text/csv", 1), 23);
  EXPECT_EQ(r->AddHeader("arg1", "value", 0), 0);  // not a header line
  EXPECT_EQ(r->AddHeader("Bad Name:", "value", 0), 0);
  EXPECT_EQ(r->m_nErrorCode, 0);
  // Writing before SendRequestEx fails and sets the error fields, which are cleared before the
  // next step.
  EXPECT_EQ(r->Write("x", 1), -1);  // no body started
  r->m_nErrorCode = 0;
  r->m_strErrorText.clear();

  // A body shorter than announced is refused before anything is sent.
  const int before = server_->LastSeq();
  // Five bytes are announced but only three are written, so EndRequest fails with -1 and code -1,
  // and the server records nothing.
  ASSERT_EQ(r->SendRequestEx(5), 1);
  EXPECT_EQ(r->WriteText("abc"), 3);
  EXPECT_EQ(r->EndRequest(), -1);
  EXPECT_EQ(r->m_nErrorCode, -1);
  EXPECT_EQ(server_->LastSeq(), before);

  // Announced and written lengths agree: the body goes out, the reply is read in pieces.
  r->m_nErrorCode = 0;
  r->m_strErrorText.clear();
  server_->Configure({200, "", "0123456789", "k=v", 0, false});
  // After the failed attempt the transport must connect and open again before a new request.
  ASSERT_EQ(r->Connect("127.0.0.1", server_->port()), 1);
  ASSERT_EQ(r->OpenRequest("/slots", 1, 0), 1);
  EXPECT_GT(r->AddHeader("Content-Type:", "text/csv", 0), 0);
  ASSERT_EQ(r->SendRequestEx(5), 1);
  EXPECT_EQ(r->WriteText("ab"), 2);
  EXPECT_EQ(r->WriteText("cde"), 3);
  // The 2 + 3 written bytes match the five announced, so the body goes out and the reply headers
  // fill the status, type, length and cookie fields.
  ASSERT_EQ(r->EndRequest(), 1) << r->m_strErrorText;
  EXPECT_EQ(r->m_nStatusCode, 200);
  EXPECT_EQ(r->m_strStatusText, "OK");
  EXPECT_EQ(r->m_strHttpVersion, "HTTP/1.1");
  EXPECT_EQ(r->m_strContentType, "text/plain");
  EXPECT_EQ(r->m_nContentLength, 10);
  EXPECT_EQ(r->m_strSetCookie, "k=v");
  char buf[8];
  // Reading hands out the 10-byte reply in order, 4 bytes then the remaining 6, and returns 0 once
  // it is used up.
  EXPECT_EQ(r->Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(r->Read(buf, 8), 6);
  EXPECT_EQ(r->Read(buf, 8), 0);
  Wire w = server_->Last();
  EXPECT_EQ(w.body, "abcde");
  EXPECT_EQ(w.Value("Content-Type"), "text/csv");
  EXPECT_EQ(r->CloseFile(), 1);
  EXPECT_EQ(r->Close(), 1);
  // Close may be called again and still returns 1.
  EXPECT_EQ(r->Close(), 1);

  struct BaseCase {
    int https;
    int port;
    const char *url;
  };
  // GetBaseUrl leaves out the port only when it is the scheme's default. Each result is also left
  // in g_strTextResult.
  for (const BaseCase &c : std::vector<BaseCase>{{1, 443, "https://h.example/"},
                                                 {1, 8443, "https://h.example:8443/"},
                                                 {0, 80, "http://h.example/"},
                                                 {0, 443, "http://h.example:443/"}}) {
    r->m_strHost = "h.example";
    r->m_nPort = c.port;
    r->m_bHttps = c.https;
    EXPECT_EQ(r->GetBaseUrl(), c.url);
    EXPECT_EQ(g_strTextResult, c.url);
  }
}

}  // namespace
