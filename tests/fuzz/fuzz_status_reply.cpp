// libFuzzer target: the replies of the login request and of the status request. The
// reader's own request code runs (CHttpForm, the login request, the status client with
// its two servers) over a transport of this target's that answers from the input: for
// each request whether the server is reached, whether it answers 200, and the body, in
// pieces of the input's choosing. Status bodies are either taken as they are or first put
// into the envelope, so the reply parsing behind the envelope is reached too.
//
// Oracles besides the sanitizers: a login reply never adds a header line to a later
// status request (the authorisation value goes into the x-korvex-data header); a failed
// login request gives "false"; the status client's result and reply text are of the
// kinds it defines.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "Envelope.h"
#include "Globals.h"
#include "LoginLogic.h"
#include "StatusClient.h"
#include "WebRequest.h"
#include "fuzz_check.h"

namespace {

struct Answer {
  bool reached = false;
  bool ok = false;
  std::string body;
  size_t piece = 1;   // bytes handed out per read
};

std::deque<Answer> g_answers;
// The x-korvex-data value a status request must carry ("" when none is expected).
std::string g_expectedAuth;

bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Every header line is one the client means to send: Content-Type, and on a status
// request x-korvex-data with exactly the expected value.
void check_headers(const std::string &block) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find("\r\n", pos);
    kxf::check(end != std::string::npos, "fuzz_status_reply: a header block that does not end in CR LF");
    std::string line = block.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) continue;
    kxf::check(line.find_first_of("\r\n") == std::string::npos, "fuzz_status_reply: a bare CR or LF in a header");
    if (starts_with(line, "Content-Type: ")) continue;
    kxf::check(starts_with(line, "x-korvex-data:"), "fuzz_status_reply: a header line the client did not mean");
    kxf::check(line.substr(14) == g_expectedAuth, "fuzz_status_reply: the x-korvex-data value changed on the way");
  }
}

class AnsweringRequest : public Request {
 public:
  int Connect(const std::string &host, int port) override {
    if (!g_answers.empty()) {
      answer_ = g_answers.front();
      g_answers.pop_front();
    }
    m_strHost = host;
    m_nPort = port;
    if (answer_.reached) return 1;
    m_nErrorCode = 12029;
    m_strErrorText = "cannot connect";
    return -1;
  }
  int OpenRequest(const std::string &path, int, int https) override {
    m_strPath = path;
    m_bHttps = https;
    return 1;
  }
  int SendRequest(const char *headers, size_t headersLength, const char *, size_t) override {
    check_headers(std::string(headers ? headers : "", headersLength));
    return Status();
  }
  int SendRequestEx(long long) override { return 1; }
  int EndRequest() override { return Status(); }
  int CloseFile() override { return 1; }
  int Close() override { return 1; }
  int AddHeader(const std::string &name, const std::string &value, int) override {
    return int(name.size() + value.size());
  }
  int SetCookie(const std::string &, const std::string &, const std::string &) override { return 1; }
  int Write(const void *, int count) override { return count; }
  int Read(void *buffer, int capacity) override {
    if (capacity <= 0 || read_ >= answer_.body.size()) return 0;
    size_t n = std::min({(size_t)capacity, answer_.piece, answer_.body.size() - read_});
    std::memcpy(buffer, answer_.body.data() + read_, n);
    read_ += n;
    return int(n);
  }

 private:
  int Status() {
    m_nStatusCode = answer_.ok ? 200 : 500;
    if (answer_.ok) return 1;
    m_nErrorCode = 500;
    m_strErrorText = "Internal Server Error";
    return 0;
  }

  Answer answer_;
  size_t read_ = 0;
};

Request *make_request() { return new AnsweringRequest; }

Answer take_answer(FuzzedDataProvider &in, bool mayEnvelope) {
  Answer a;
  a.reached = in.ConsumeBool();
  a.ok = in.ConsumeBool();
  a.piece = in.ConsumeIntegralInRange<size_t>(1, 4096);
  bool envelope = mayEnvelope && in.ConsumeBool();
  a.body = in.ConsumeRandomLengthString(2048);
  // The server's frame around the reply text: ten letters and "^" before it.
  if (envelope) a.body = EnvelopeEncode("ABCDEFGHIJ^" + a.body);
  return a;
}

bool is_one_of(char c, const char *set) { return c != 0 && std::strchr(set, c) != nullptr; }

// No character of the set at either end.
bool trimmed(const std::string &s, const char *set) {
  return s.empty() || (!is_one_of(s.front(), set) && !is_one_of(s.back(), set));
}

// The status line's pieces are trimmed of C white space; reply bodies of CR, LF, tab, space.
const char *const kPieceWhite = " \t\n\v\f\r";
const char *const kBodyWhite = "\r\n\t ";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!EnvelopeLoadKey(KX_SOURCE_DIR "/Tarnwick/res/envelope.key")) kxf::fail("fuzz_status_reply: no envelope key");
  SetRequestMaker(make_request);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  g_answers.clear();
  g_bInternalNetwork = in.ConsumeBool() ? 1 : 0;
  g_strServerHost = "127.0.0.1";
  g_nServerPort = 8080;
  g_strAuthResult.clear();

  // The login (off the internal network only, as the reader asks for it).
  if (!g_bInternalNetwork) {
    Answer login = take_answer(in, false);
    g_answers.push_back(login);
    g_expectedAuth.clear();
    std::string failure;
    std::string auth = RequestAuth("kim", "pw", &failure);
    kxf::check(auth == g_strAuthResult, "fuzz_status_reply: the login result is not the authorisation value");
    if (!login.reached || !login.ok)
      kxf::check(auth == "false" && !failure.empty(), "fuzz_status_reply: a failed login request logged in");
    else
      kxf::check(trimmed(auth, kBodyWhite), "fuzz_status_reply: the login reply kept white space at its ends");
  }
  g_expectedAuth = g_bInternalNetwork ? "AcceptOK" : g_strAuthResult;

  // The status request: the stamp information of the document names servers and path.
  std::string host1 = in.ConsumeRandomLengthString(64);
  std::string host2 = in.ConsumeRandomLengthString(64);
  int port1 = in.ConsumeIntegral<int>();
  int port2 = in.ConsumeIntegral<int>();
  std::string scheme1 = in.ConsumeBool() ? "https" : "http";
  std::string scheme2 = in.ConsumeBool() ? "https" : "http";
  std::string path = in.ConsumeRandomLengthString(64);
  std::string docId = in.ConsumeRandomLengthString(64);
  g_answers.push_back(take_answer(in, true));
  g_answers.push_back(take_answer(in, true));

  StatusClient client(host1, port1, scheme1, host2, port2, scheme2, docId, path);
  int result = client.Run();
  if (result == 0) {
    const std::string &text = client.ReplyText().Str();
    kxf::check(text.find(':') == std::string::npos && trimmed(text, kPieceWhite),
               "fuzz_status_reply: a status text that is not one trimmed field");
  } else if (result == StatusClientError || result == StatusReplyUnknown || result == StatusReplyOtherCode) {
    kxf::check(client.ReplyText().IsEmpty(), "fuzz_status_reply: a failed status query left a reply text");
  }
  kxf::check(client.FailureText().find(':') == std::string::npos && trimmed(client.FailureText(), kPieceWhite),
             "fuzz_status_reply: a failure text that is not one trimmed field");
  return 0;
}
