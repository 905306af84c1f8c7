// libFuzzer target: the replies of the login request and of the status request. The
// reader's own request code runs (CHttpForm, the login request, the status client with
// its two servers) over a transport of this target's that answers from the input: for
// each request whether the server is reached, whether it answers 200, and the body, in
// pieces of the input's choosing. Status bodies are either taken as they are or first put
// into the envelope, so the reply parsing behind the envelope is reached too.
//
// Input: two flag bytes, then fields separated by the byte 0xFF: the login reply body,
// the bodies from server 1 and server 2, host 1, host 2, the request path, the document
// id, port 1 and port 2 (decimal). Missing fields keep their defaults.
//   byte 0: bit 0 internal network; bit 1 login server reached, bit 2 it answers 200;
//           bits 3, 4 the same for server 1; bit 5 server 1's body goes into the envelope;
//           bits 6, 7 reached and 200 for server 2
//   byte 1: bit 0 server 2's body goes into the envelope; bits 1-7 the size of the pieces
//           the bodies are read in (1 + 33 * value)
//
// Oracles besides the sanitizers: a login reply never adds a header line to a later
// status request (the authorisation value goes into the x-korvex-data header); a failed
// login request gives "false"; the status client's result and reply text are of the
// kinds it defines.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Envelope.h"
#include "Globals.h"
#include "LoginLogic.h"
#include "StatusClient.h"
#include "TextUtil.h"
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

// The input cut into its fields.
struct Fields {
  unsigned flags = 0;
  size_t piece = 1;
  std::vector<std::string> text;

  Fields(const uint8_t *data, size_t size) {
    size_t i = 0;
    if (i < size) flags = data[i++];
    if (i < size) {
      flags |= (unsigned)(data[i] & 1) << 8;
      piece = 1 + 33 * (size_t)(data[i++] >> 1);
    }
    std::string current;
    for (; i < size; i++) {
      if (data[i] == 0xFF) {
        text.push_back(current);
        current.clear();
      } else {
        current += (char)data[i];
      }
    }
    text.push_back(current);
  }
  bool bit(int n) const { return (flags >> n) & 1; }
  std::string field(size_t n, const char *otherwise) const { return n < text.size() ? text[n] : otherwise; }
};

Answer answer(const Fields &in, int reachedBit, int okBit, int envelopeBit, size_t body) {
  Answer a;
  a.reached = in.bit(reachedBit);
  a.ok = in.bit(okBit);
  a.piece = in.piece;
  a.body = in.field(body, "");
  // The server's frame around the reply text: ten letters and "^" before it.
  if (envelopeBit >= 0 && in.bit(envelopeBit)) a.body = EnvelopeEncode("ABCDEFGHIJ^" + a.body);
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
  const Fields in(data, size);
  g_answers.clear();
  g_bInternalNetwork = in.bit(0) ? 1 : 0;
  g_strServerHost = "127.0.0.1";
  g_nServerPort = 8080;
  g_strAuthResult.clear();

  // The login (off the internal network only, as the reader asks for it).
  if (!g_bInternalNetwork) {
    Answer login = answer(in, 1, 2, -1, 0);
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

  // The status request: the document's stamp information names servers and path.
  g_answers.push_back(answer(in, 3, 4, 5, 1));
  g_answers.push_back(answer(in, 6, 7, 8, 2));
  StatusClient client(in.field(3, "127.0.0.1"), ReadDecimal(in.field(7, "80")), "http", in.field(4, "127.0.0.1"),
                      ReadDecimal(in.field(8, "443")), "https", in.field(6, "DOC"), in.field(5, "Vrel/status.do"));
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
