// The HTTP client's transport over one libcurl easy transfer per request.
//
// What the reader's transport did and how it is kept here:
// - User-Agent is the application's name and Accept is "*/*"; libcurl's
//   "Expect: 100-continue" is switched off, so a body goes out with the request.
// - HTTP/1.1 is asked for, so every reply carries a status line with a reason phrase
//   (the status text that becomes the error text of a failed request).
// - Time limits: 60 s to connect; once connected, a transfer during which no byte goes
//   out or comes in for 30 s ends with libcurl's time-out error (the receive time-out).
//   libcurl's own low-speed check averages over a window of several seconds, so the
//   idle time is watched here from the progress callback instead. On top of both, a
//   transfer ends after 60 s in all, so that a server trickling a byte now and then
//   cannot hold the reader.
// - Reply bodies: a request for a reply in memory takes at most m_nReplyLimit bytes (a
//   longer reply, announced or sent, fails the request); a reply of any length for a
//   file is kept in memory up to 1 MiB and beyond that in an unnamed temporary file.
// - TLS peers and host names are verified against the system's CA store (libcurl's
//   defaults); proxies come from the usual environment settings.
// - Redirects are not followed: a redirect is a reply other than 200, and the request's
//   headers (which may carry the authorisation value) never go to another host.
// - Only http and https are spoken.
#include "WebRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Globals.h"
#include "kx_process.h"
#include "kx_text.h"

namespace {

const char *const kApplicationName = "Quorvia";
const long kDefaultConnectMs = 60000;
const long kDefaultIdleSeconds = 30;
const long kDefaultOverallMs = 60000;
const size_t kMaxErrorText = 255;
// Reply bytes kept in memory; more go to a temporary file.
const size_t kKeepInMemory = size_t(kMaxReplyInMemory);

long s_connectMs = kDefaultConnectMs;
long s_idleSeconds = kDefaultIdleSeconds;
long s_overallMs = kDefaultOverallMs;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using kxp::equals_no_case;

// Blanks around header values and cookie items.
const char *const kBlanks = " \t";

// A header field name (RFC 9110 token).
bool IsToken(const std::string &text) {
  if (text.empty()) return false;
  for (char ch : text) {
    unsigned char c = (unsigned char)ch;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    if (std::strchr("!#$%&'*+-.^_`|~", c) && c != 0) continue;
    return false;
  }
  return true;
}

bool HoldsLineBreak(const std::string &text) {
  return text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos;
}

// Cuts a text to at most max bytes without splitting a UTF-8 sequence.
std::string CutText(const std::string &text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Cookie attributes that describe a cookie rather than being one.
bool IsCookieAttribute(const std::string &name) {
  static const char *const names[] = {"path",   "domain",   "expires", "max-age",
                                      "secure", "httponly", "samesite"};
  for (const char *n : names) {
    if (equals_no_case(name, n)) return true;
  }
  return false;
}

}  // namespace

// ---- Request ---------------------------------------------------------------------------

Request::Request() : m_strUserAgent(kApplicationName) {}

Request::~Request() = default;

std::string Request::GetBaseUrl() const {
  std::string url;
  if (m_bHttps) {
    url = m_nPort == 443 ? "https://" + m_strHost + "/"
                         : "https://" + m_strHost + ":" + std::to_string(m_nPort) + "/";
  } else {
    url = m_nPort == 80 ? "http://" + m_strHost + "/"
                        : "http://" + m_strHost + ":" + std::to_string(m_nPort) + "/";
  }
  g_strTextResult = url;
  return url;
}

int Request::WriteText(const std::string &text) {
  if (text.empty()) return 0;
  return Write(text.data(), int(text.size()));
}

// ---- WebRequest ------------------------------------------------------------------------

struct WebRequest::Impl {
  CURL *session = nullptr;  // the easy handle: stands for session and connection
  bool connected = false;
  bool open = false;  // a request is open
  bool isPost = true;
  std::vector<std::pair<std::string, std::string>> headers;  // name without colon, value
  std::string cookie;                                        // the request's Cookie header value
  curl_slist *headerList = nullptr;

  bool started = false;  // SendRequestEx was called; Write collects the body
  long long announced = 0;
  std::string upload;

  bool performed = false;
  std::string reply;
  size_t readPos = 0;
  FILE *spool = nullptr;  // the reply, once it is longer than kKeepInMemory
  long long limit = 0;    // the most body bytes taken; 0: any number
  long long received = 0;
  bool tooLarge = false;
  bool spoolFailed = false;

  // From the last response's header section.
  std::string version, reason, contentType, setCookie;
  long long contentLength = -1;
  bool haveSetCookie = false;

  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Idle watch: from the moment the connection stands, the last time a byte moved.
  bool linked = false;
  long lastMovedMs = 0;  // on kxp::monotonic_ms
  curl_off_t lastUp = 0, lastDown = 0;
  long idleSeconds = 0;
  bool idleTimedOut = false;

  void StartWatch(long seconds) {
    linked = false;
    lastUp = lastDown = 0;
    idleSeconds = seconds;
    idleTimedOut = false;
  }

  static int OnConnected(void *user, char *, char *, int, int) {
    Impl *p = static_cast<Impl *>(user);
    p->linked = true;
    p->lastMovedMs = kxp::monotonic_ms();
    return CURL_PREREQFUNC_OK;
  }

  static int OnProgress(void *user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    Impl *p = static_cast<Impl *>(user);
    if (!p->linked) return 0;  // still connecting: the connect time-out applies
    const long now = kxp::monotonic_ms();
    if (down != p->lastDown || up != p->lastUp) {
      p->lastDown = down;
      p->lastUp = up;
      p->lastMovedMs = now;
      return 0;
    }
    if (now - p->lastMovedMs >= p->idleSeconds * 1000L) {
      p->idleTimedOut = true;
      return 1;
    }
    return 0;
  }

  void ClearReply() {
    version.clear();
    reason.clear();
    contentType.clear();
    setCookie.clear();
    contentLength = -1;
    haveSetCookie = false;
  }

  void StartReply(long long bodyLimit) {
    DropReply();
    limit = bodyLimit;
  }

  void DropReply() {
    reply.clear();
    reply.shrink_to_fit();
    readPos = 0;
    if (spool) std::fclose(spool);
    spool = nullptr;
    received = 0;
    tooLarge = false;
    spoolFailed = false;
  }

  // A short count ends the transfer with libcurl's write error.
  static size_t OnBody(char *data, size_t size, size_t count, void *user) {
    Impl *p = static_cast<Impl *>(user);
    p->lastMovedMs = kxp::monotonic_ms();
    const size_t n = size * count;
    if (p->limit > 0 && p->received + (long long)n > p->limit) {
      p->tooLarge = true;
      return 0;
    }
    p->received += (long long)n;
    if (!p->spool && p->reply.size() + n > kKeepInMemory) {
      p->spool = std::tmpfile();
      if (!p->spool || std::fwrite(p->reply.data(), 1, p->reply.size(), p->spool) != p->reply.size()) {
        p->spoolFailed = true;
        return 0;
      }
      p->reply.clear();
      p->reply.shrink_to_fit();
    }
    if (!p->spool) {
      p->reply.append(data, n);
    } else if (std::fwrite(data, 1, n, p->spool) != n) {
      p->spoolFailed = true;
      return 0;
    }
    return n;
  }

  // One header line of the reply (a status line starts each response's section).
  static size_t OnHeader(char *data, size_t size, size_t count, void *user) {
    Impl *p = static_cast<Impl *>(user);
    p->lastMovedMs = kxp::monotonic_ms();
    const size_t length = size * count;
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
      p->ClearReply();
      size_t sp = line.find(' ');
      p->version = line.substr(0, sp);
      if (sp != std::string::npos) {
        size_t sp2 = line.find(' ', sp + 1);
        if (sp2 != std::string::npos) p->reason = kxp::trim(line.substr(sp2 + 1), kBlanks);
      }
      return length;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return length;
    const std::string name = line.substr(0, colon);
    const std::string value = kxp::trim(line.substr(colon + 1), kBlanks);
    if (equals_no_case(name, "Content-Type")) {
      p->contentType = value;
    } else if (equals_no_case(name, "Content-Length")) {
      char *end = nullptr;
      long long n = std::strtoll(value.c_str(), &end, 10);
      if (end != value.c_str() && n >= 0) p->contentLength = n;
    } else if (equals_no_case(name, "Set-Cookie") && !p->haveSetCookie) {
      p->setCookie = value;
      p->haveSetCookie = true;
    }
    return length;
  }
};

WebRequest::WebRequest() : m_p(new Impl) {}

WebRequest::~WebRequest() { Close(); }

void WebRequest::SetTimeoutsForTesting(long connectMs, long idleSeconds, long overallMs) {
  s_connectMs = connectMs;
  s_idleSeconds = idleSeconds;
  s_overallMs = overallMs;
}

void WebRequest::ResetTimeouts() {
  s_connectMs = kDefaultConnectMs;
  s_idleSeconds = kDefaultIdleSeconds;
  s_overallMs = kDefaultOverallMs;
}

int WebRequest::PlatformError(int code, const char *detail) {
  std::string text = curl_easy_strerror(CURLcode(code));
  std::string more = detail ? detail : "";
  while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.pop_back();
  if (!more.empty() && more != text) text += " (" + more + ")";
  m_nErrorCode = code;
  m_strErrorText = CutText(text, kMaxErrorText);
  return -1;
}

int WebRequest::Fail(int code, const std::string &text) {
  m_nErrorCode = code;
  m_strErrorText = CutText(text, kMaxErrorText);
  return -1;
}

int WebRequest::Connect(const std::string &host, int port) {
  Close();
  m_strHost = host;
  m_nPort = port;
  GlobalInit();
  m_p->session = curl_easy_init();
  if (!m_p->session) return PlatformError(CURLE_FAILED_INIT, nullptr);
  m_p->connected = true;
  return 1;
}

int WebRequest::OpenRequest(const std::string &path, int isPost, int https) {
  if (!m_p->session || !m_p->connected) return 0;
  CloseFile();
  m_strPath = path;
  m_bHttps = https ? 1 : 0;
  m_p->isPost = isPost != 0;

  // The host goes into the URL as it is: anything that would make it mean more than a
  // host name is refused.
  if (m_strHost.empty()) return PlatformError(CURLE_URL_MALFORMAT, "no host name");
  for (char ch : m_strHost) {
    unsigned char c = (unsigned char)ch;
    if (c <= 0x20 || c == 0x7F || std::strchr("/?#@\\", c)) {
      return PlatformError(CURLE_URL_MALFORMAT, "bad host name");
    }
  }
  const std::string url = std::string(m_bHttps ? "https" : "http") + "://" + m_strHost + ":" +
                          std::to_string(m_nPort) + path;

  CURL *h = m_p->session;
  curl_easy_reset(h);
  m_p->errorBuffer[0] = 0;
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_p->errorBuffer));
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, m_strUserAgent.c_str()));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, s_connectMs));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, s_overallMs));
  set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Impl::OnConnected));
  set(curl_easy_setopt(h, CURLOPT_PREREQDATA, m_p.get()));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, m_p.get()));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnBody));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, m_p.get()));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::OnHeader));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, m_p.get()));
  if (rc != CURLE_OK) return PlatformError(rc, m_p->errorBuffer);

  m_p->headers.emplace_back("Accept", "*/*");
  m_p->open = true;
  return 1;
}

int WebRequest::AddHeader(const std::string &name, const std::string &value, int replace) {
  if (!m_p->open) return 0;
  // Only "Name:" makes a header line; other entries (plain form fields) are left out.
  if (name.size() < 2 || name.back() != ':') return 0;
  const std::string field = name.substr(0, name.size() - 1);
  if (!IsToken(field)) return 0;
  if (HoldsLineBreak(value)) {
    Fail(-1, "ERROR: Invalid Header Value(" + field + ")");
    return 0;
  }
  const std::string v = kxp::trim(value, kBlanks);
  for (auto &header : m_p->headers) {
    if (equals_no_case(header.first, field)) {
      if (!replace) return 0;
      header.second = v;
      return int(name.size() + 1 + value.size() + 1);
    }
  }
  m_p->headers.emplace_back(field, v);
  return int(name.size() + 1 + value.size() + 1);
}

int WebRequest::SetCookie(const std::string &, const std::string &name, const std::string &data) {
  if (HoldsLineBreak(name) || HoldsLineBreak(data)) {
    Fail(-1, "ERROR: Invalid Cookie Value");
    return 0;
  }
  // The cookie text of the jar ("a=1; b=2; path=/") becomes the Cookie header's value.
  std::string cookie;
  size_t start = 0;
  bool first = true;
  while (start <= data.size()) {
    size_t semi = data.find(';', start);
    std::string item =
        kxp::trim(data.substr(start, semi == std::string::npos ? std::string::npos : semi - start), kBlanks);
    if (first && !name.empty()) item = name + "=" + item;
    first = false;
    std::string itemName = kxp::trim(item.substr(0, item.find('=')), kBlanks);
    if (!item.empty() && !itemName.empty() && !IsCookieAttribute(itemName)) {
      if (!cookie.empty()) cookie += "; ";
      cookie += item;
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  m_p->cookie = cookie;
  return 1;
}

int WebRequest::SendRequest(const char *headers, size_t headersLength, const char *body,
                            size_t bodyLength) {
  if (!m_p->open) return 0;
  ApplyStoredCookie(*this);
  // Additional header lines, one per line; empty lines add nothing.
  std::string text(headers ? headers : "", headers ? headersLength : 0);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      if (AddHeader(line.substr(0, colon + 1), line.substr(colon + 1), 1) == 0 &&
          m_nErrorCode != 0) {
        return -1;
      }
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return Perform(body, body ? bodyLength : 0);
}

int WebRequest::SendRequestEx(long long totalLength) {
  if (!m_p->open) return 0;
  ApplyStoredCookie(*this);
  if (m_nErrorCode != 0) return -1;
  if (totalLength < 0) return 0;
  m_p->started = true;
  m_p->announced = totalLength;
  m_p->upload.clear();
  return 1;
}

int WebRequest::Write(const void *bytes, int count) {
  if (!m_p->open || !m_p->started) {
    return PlatformError(CURLE_SEND_ERROR, "no request body was started");
  }
  if (count < 0) return PlatformError(CURLE_BAD_FUNCTION_ARGUMENT, nullptr);
  m_p->upload.append(static_cast<const char *>(bytes), size_t(count));
  return count;
}

int WebRequest::EndRequest() {
  if (!m_p->open || !m_p->started) return 0;
  m_p->started = false;
  if ((long long)m_p->upload.size() != m_p->announced) {
    return Fail(-1, "ERROR: Request Body Length Mismatch(" + std::to_string(m_p->upload.size()) +
                        " of " + std::to_string(m_p->announced) + " bytes)");
  }
  return Perform(m_p->upload.data(), m_p->upload.size());
}

int WebRequest::Perform(const char *body, size_t length) {
  // A refused header or cookie ends the request before anything is sent.
  if (m_nErrorCode != 0) return -1;
  CURL *h = m_p->session;
  if (m_p->headerList) {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    curl_slist_free_all(m_p->headerList);
    m_p->headerList = nullptr;
  }
  std::vector<std::string> lines;
  for (const auto &header : m_p->headers) {
    // "Name;" is libcurl's form of a header with an empty value ("Name:" would remove it).
    lines.push_back(header.second.empty() ? header.first + ";"
                                          : header.first + ": " + header.second);
  }
  lines.push_back("Expect:");
  for (const std::string &line : lines) {
    curl_slist *next = curl_slist_append(m_p->headerList, line.c_str());
    if (!next) return PlatformError(CURLE_OUT_OF_MEMORY, nullptr);
    m_p->headerList = next;
  }
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_p->headerList));
  if (!m_p->cookie.empty()) set(curl_easy_setopt(h, CURLOPT_COOKIE, m_p->cookie.c_str()));
  // A reply announced longer than the limit is refused before its body comes.
  set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_nReplyLimit > 0 ? m_nReplyLimit : 0)));
  if (m_p->isPost) {
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(length)));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body : ""));
  } else {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  }
  if (rc != CURLE_OK) return PlatformError(rc, m_p->errorBuffer);

  m_p->ClearReply();
  m_p->StartReply(m_nReplyLimit);
  m_p->errorBuffer[0] = 0;
  m_p->StartWatch(s_idleSeconds);
  rc = curl_easy_perform(h);
  m_p->performed = true;
  if (m_p->spool && rc == CURLE_OK && (std::fflush(m_p->spool) != 0 || std::fseek(m_p->spool, 0, SEEK_SET) != 0)) {
    m_p->spoolFailed = true;
    rc = CURLE_WRITE_ERROR;
  }
  if (rc != CURLE_OK) {
    // Nothing of a failed reply is kept.
    const bool tooLarge = m_p->tooLarge || rc == CURLE_FILESIZE_EXCEEDED;
    const bool spoolFailed = m_p->spoolFailed;
    m_p->DropReply();
    if (tooLarge) {
      return Fail(CURLE_FILESIZE_EXCEEDED,
                  "ERROR: Reply Too Large(more than " + std::to_string(m_nReplyLimit) + " bytes)");
    }
    if (spoolFailed) return PlatformError(CURLE_WRITE_ERROR, "the reply cannot be kept in a temporary file");
    if (rc == CURLE_ABORTED_BY_CALLBACK && m_p->idleTimedOut) {
      const std::string detail = "no data for " + std::to_string(s_idleSeconds) + " seconds";
      return PlatformError(CURLE_OPERATION_TIMEDOUT, detail.c_str());
    }
    return PlatformError(rc, m_p->errorBuffer);
  }
  return ReadStatus();
}

int WebRequest::ReadStatus() {
  long code = 0;
  if (m_p->session) curl_easy_getinfo(m_p->session, CURLINFO_RESPONSE_CODE, &code);
  m_nStatusCode = int(code);
  m_strStatusText = m_p->reason;
  m_strHttpVersion = m_p->version;
  m_strContentType = m_p->contentType;
  m_nContentLength = m_p->contentLength < 0 ? 0 : m_p->contentLength;
  m_strSetCookie = m_p->setCookie;
  if (m_nStatusCode == 200) return 1;
  m_strErrorText = m_strStatusText;
  m_nErrorCode = m_nStatusCode;
  return 0;
}

int WebRequest::Read(void *buffer, int capacity) {
  if (!m_p->performed || capacity <= 0) return 0;
  if (m_p->spool) {
    size_t got = std::fread(buffer, 1, size_t(capacity), m_p->spool);
    if (got == 0 && std::ferror(m_p->spool)) {
      return PlatformError(CURLE_READ_ERROR, "the reply cannot be read back from its temporary file");
    }
    return int(got);
  }
  size_t n = std::min(size_t(capacity), m_p->reply.size() - m_p->readPos);
  std::memcpy(buffer, m_p->reply.data() + m_p->readPos, n);
  m_p->readPos += n;
  return int(n);
}

int WebRequest::CloseFile() {
  if (m_p->session && m_p->headerList) {
    curl_easy_setopt(m_p->session, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
  }
  curl_slist_free_all(m_p->headerList);
  m_p->headerList = nullptr;
  m_p->open = false;
  m_p->headers.clear();
  m_p->cookie.clear();
  m_p->started = false;
  m_p->announced = 0;
  m_p->upload.clear();
  m_p->performed = false;
  m_p->DropReply();
  return 1;
}

int WebRequest::Close() {
  CloseFile();
  if (m_p->session) curl_easy_cleanup(m_p->session);
  m_p->session = nullptr;
  m_p->connected = false;
  return 1;
}

namespace {
RequestMaker s_requestMaker = nullptr;
}

void SetRequestMaker(RequestMaker maker) { s_requestMaker = maker; }

std::unique_ptr<Request> CreateWebRequest(const CHttpForm &form) {
  std::unique_ptr<Request> request(s_requestMaker ? s_requestMaker() : new WebRequest);
  request->m_pHookContext = form.m_pHookContext;
  request->m_pfnProgress = form.m_pfnProgress;
  request->m_pfnMessage = form.m_pfnMessage;
  return request;
}
