// The reader's HTTP client: forms, bodies, text helpers and the cookie jar. The transport
// is behind Request (WebRequest.cpp).
#include "HttpForm.h"


#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Globals.h"
#include "TextUtil.h"
#include "WebRequest.h"
#include "kx_process.h"
#include "kx_text.h"

#if __has_include("FileTypes.h")
#include "FileTypes.h"
#else
std::string GetMimeType(const std::string &path);
#endif

// These control names steer Send instead of being sent as fields. Query and form builders skip
// names that hold "?", so they are not sent as form values.
const char *const kParamContentFile = "?CONTENT_FILE?";
const char *const kParamPostType = "?POST_TYPE?";
const char *const kParamPostData = "?POST_DATA?";
const char *const kParamPostFile = "?POST_FILE?";
const char *const kFormUrlEncoded = "application/x-www-form-urlencoded";

// Keyed by base URL. Each value is the joined cookie text that JoinCookieText returns, ending in
// "; path=/".
std::map<std::string, std::string> g_mapCookieJar;

namespace {

// The multipart boundary line is "--" and this prefix in front of the boundary text.
const char *const kBoundaryDashes = "---------------------------";
// Each Write and each progress call covers at most this many bytes of a file.
const size_t kFilePiece = 512;
const char *const kTrimSet = "\r\n\t ";

using kxp::equals_no_case;
using kxp::trim;

bool StartsWithNoCase(const std::string &text, const char *prefix) {
  size_t n = std::strlen(prefix);
  // Case-insensitive. A text shorter than the prefix is false.
  return text.size() >= n && equals_no_case(text.substr(0, n), prefix);
}

bool HoldsAnyOf(const std::string &text, const char *set) {
  return text.find_first_of(set) != std::string::npos;
}

// Opens a regular file for binary reading; null (and nothing open) otherwise. *size gets
// its size.
FILE *OpenRegularFile(const std::string &path, long long *size) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  struct stat st;
  // The stat is taken on the opened handle, so the regular-file test applies to the file that is
  // actually read. Directories and devices are refused.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  if (size) *size = (long long)st.st_size;
  return f;
}

// The file's size, or -1 when it cannot be opened.
long long FileSize(const std::string &path) {
  long long size = -1;
  FILE *f = OpenRegularFile(path, &size);
  // -1 means the file cannot be opened or is not a regular file; 0 is an empty file.
  if (!f) return -1;
  std::fclose(f);
  return size;
}

// The multipart boundary: 16 random bytes in hexadecimal. Random rather than derived
// from an address and the clock, so that whoever supplies the file contents cannot guess
// it; only when the system gives no random bytes are those taken.
std::string RandomBoundary(const void *address) {
  std::string text = kxp::random_hex(16, false);
  if (!text.empty()) return text;
  char fallback[64];
  // The fallback is the address's low 32 bits as eight hex digits, followed by the time in hex.
  snprintf(fallback, sizeof fallback, "%08lX%lx", (unsigned long)(uintptr_t)address & 0xFFFFFFFFul,
           (unsigned long)time(nullptr));
  return fallback;
}

// The file name of a path: after the last "/" or "\".
std::string FileNameOf(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  // Both separators count. Example: "C:\d\f.pdf" gives "f.pdf".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Progress(const Request &request, long long done, long long total, bool *goOn) {
  *goOn = true;
  // Without a hook, goOn stays true; a non-zero hook return continues.
  if (request.m_pfnProgress)
    *goOn = request.m_pfnProgress(request.m_pHookContext, done, total) != 0;
}

void Message(const Request &request, const char *text) {
  if (request.m_pfnMessage) request.m_pfnMessage(request.m_pHookContext, text, 0);
}

// WriteFileToRequest with the cancellation told apart from an empty file.
long long WriteFile(const std::string &path, Request &request, long long before, long long total,
                    bool *cancelled) {
  *cancelled = false;
  long long size = 0;
  FILE *f = OpenRegularFile(path, &size);
  if (!f) {
    request.m_strErrorText = "ERROR: Cannot Open File(" + path + ")";
    // -10 marks a file that cannot be opened. A failed Write returns -1 and leaves the request's
    // own error in place.
    request.m_nErrorCode = -10;
    return -1;
  }
  long long done = 0;
  char piece[kFilePiece];
  while (done < size) {
    size_t n = std::fread(piece, 1, sizeof piece, f);
    // A short file ends the loop early; the total then counts only the bytes that were read.
    if (n == 0) break;
    if (request.Write(piece, int(n)) < 0) {
      std::fclose(f);
      return -1;
    }
    done += (long long)n;
    bool goOn;
    // Progress is a running total across the whole body. Example: before 120 and 1000 file bytes
    // end at 1120, which is also the return value.
    Progress(request, before + done, total, &goOn);
    if (!goOn) {
      std::fclose(f);
      *cancelled = true;
      return 0;
    }
  }
  std::fclose(f);
  return before + done;
}

// The plain parameters as URL-encoded pairs in the order of first addition.
std::string EncodePairs(const HttpParamMap &params, const HttpParamOrder &order) {
  std::string text;
  for (const std::string &name : order) {
    // This skips file fields ("&name"), header-like names ("Name:") and the "?...?" control names.
    // Example: a="x y" then b="1" gives "a=x%20y&b=1", in the order of addition.
    if (name.empty() || HoldsAnyOf(name, "&:=?")) continue;
    auto it = params.find(name);
    if (it == params.end()) continue;
    if (!text.empty()) text += '&';
    text += UrlEncode(name);
    text += '=';
    text += UrlEncode(it->second);
  }
  return text;
}

bool HoldsLineBreak(const std::string &text) {
  // A zero byte counts too, since it would cut the header text short.
  return HoldsAnyOf(text, "\r\n") || text.find('\0') != std::string::npos;
}

}  // namespace

// ---- CHttpForm -------------------------------------------------------------------------

CHttpForm::CHttpForm(const std::string &host, int port, int https) {
  m_strScheme = https ? "https" : "http";
  m_strHost = host;
  m_nPort = port;
  if (StartsWithNoCase(host, "http://") || StartsWithNoCase(host, "https://")) {
    SplitUrl(host, m_strScheme, m_strHost, m_strPath);
  }
  ApplyPortAndScheme();
}

CHttpForm::~CHttpForm() = default;

// The https flag from the scheme; a port written after the host; the default port.
void CHttpForm::ApplyPortAndScheme() {
  m_bHttps = m_strScheme == "https" ? 1 : 0;
  // A port after the host replaces the one that was passed in. A colon at position 0 is not taken.
  // The scheme default is used only when the port is still 0.
  if (m_strHost.size() > 1 && m_strHost.find(':', 1) != std::string::npos) {
    size_t colon = m_strHost.find(':');
    m_nPort = ReadDecimal(m_strHost.substr(colon + 1));
    m_strHost.erase(colon);
  }
  if (m_nPort == 0) m_nPort = m_bHttps ? 443 : 80;
}

void CHttpForm::Message(const char *text) const {
  if (m_pfnMessage) m_pfnMessage(m_pHookContext, text, 0);
}

void CHttpForm::AddParam(const std::string &name, const std::string &value) {
  // Adding a name again replaces its value but keeps its first position.
  if (m_mapParams.find(name) == m_mapParams.end()) m_arrParamOrder.push_back(name);
  m_mapParams[name] = value;
}

int CHttpForm::SetUrl(const std::string &text) {
  if (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://")) {
    // A full URL replaces scheme, host and path and reapplies the port. Any other text replaces
    // only the path.
    SplitUrl(text, m_strScheme, m_strHost, m_strPath);
    ApplyPortAndScheme();
  } else {
    m_strPath = text;
  }
  // Example: "x/y" becomes "/x/y". Failure comes from a scheme other than http or https, or from
  // an empty host.
  if (m_strPath.empty() || m_strPath[0] != '/') m_strPath.insert(0, "/");
  if ((m_strScheme == "http" || m_strScheme == "https") && !m_strHost.empty() &&
      !m_strPath.empty()) {
    return 1;
  }
  m_strErrorText = "ERROR: Invalid URL(" + m_strScheme + "://" + m_strHost + ":" +
                   std::to_string(m_nPort) + m_strPath + ")";
  m_nErrorCode = -1;
  return 0;
}

int CHttpForm::Send(const std::string &urlOrPath, int headerMode) {
  if (!SetUrl(urlOrPath)) return 0;

  auto find = [this](const char *name) -> const std::string * {
    auto it = m_mapParams.find(name);
    return it == m_mapParams.end() ? nullptr : &it->second;
  };
  const std::string *contentFile = find(kParamContentFile);
  const std::string *postType = find(kParamPostType);
  const std::string *postData = find(kParamPostData);
  const std::string *postFile = find(kParamPostFile);
  const std::string type = postType ? *postType : std::string();

  std::unique_ptr<HttpPostData> body;
  bool isGet = false;
  // Body precedence: raw data, then a file, then the form parameters.
  if (postData) {
    body = HttpPostData::FromRawData(*postData, type);
  } else if (postFile) {
    body = HttpPostData::FromFile(*postFile, type);
  } else {
    body = HttpPostData::FromParams(&m_mapParams, &m_arrParamOrder);
    // No plain fields and no files give an empty url-encoded body, and the request becomes a GET.
    if (body->m_nTotalLength < 1) {
      isGet = true;
      body.reset();
    }
  }

  // A GET, and a raw or file body, carry the plain parameters in the query.
  if ((isGet || postData || postFile) && !m_mapParams.empty()) {
    std::string query = EncodePairs(m_mapParams, m_arrParamOrder);
    if (!query.empty()) {
      // "&" is used when the path already carries a query.
      m_strPath += m_strPath.find('?') == std::string::npos ? "?" : "&";
      m_strPath += query;
    }
  }

  std::unique_ptr<Request> request = CreateWebRequest(*this);
  // The reply-size limit applies only when the reply is kept in memory.
  if (!contentFile) request->m_nReplyLimit = kMaxReplyInMemory;
  int result = request->Connect(m_strHost, m_nPort);
  if (result == 1) {
    // Verb 0 is GET and 1 is POST. Each step runs only when the one before it returned 1.
    result = request->OpenRequest(m_strPath, isGet ? 0 : 1, m_bHttps);
    if (result == 1) {
      // Every parameter, including the control names, goes through ApplyRequestHeaders.
      if (!m_mapParams.empty()) ApplyRequestHeaders(m_mapParams, *request);
      Message(isGet ? "Sending Request (GET)..." : "Sending Request (POST)...");
      if (isGet) {
        result = request->SendRequest("", 0, nullptr, 0);
      } else {
        result = SendPost(headerMode, *body, *request);
      }
    }
  }

  if (result == 1) {
    if (!contentFile) {
      result = ReceiveToMemory(*request);
    } else if (request->m_nErrorCode != 0) {
      result = -1;
    } else {
      result = ReceiveToFile(*contentFile, *request);
    }
    request->CloseFile();
  }
  request->Close();
  body.reset();

  if (result < 1) {
    m_nErrorCode = request->m_nErrorCode;
    m_strErrorText = request->m_strErrorText;
    // On any failure the named reply file is removed, including when the failure came before
    // anything was received.
    if (contentFile) std::remove(contentFile->c_str());
  } else {
    // Whitespace and line ends are trimmed from both ends of the reply text.
    m_strBody = trim(request->m_strBody, kTrimSet);
    // Cookies are stored only when m_bStoreCookies is set and the reply sent Set-Cookie.
    if (m_bStoreCookies && !request->m_strSetCookie.empty()) {
      StoreResponseCookie(*this, request->m_strSetCookie);
    }
  }
  request->Close();
  request.reset();
  Message(result < 1 ? m_strErrorText.c_str() : "Completed.");
  return result;
}

// ---- HttpPostData ----------------------------------------------------------------------

HttpPostData::~HttpPostData() = default;

std::unique_ptr<HttpPostData> HttpPostData::FromParams(const HttpParamMap *params,
                                                       const HttpParamOrder *order) {
  std::unique_ptr<HttpPostData> body(new HttpPostData);
  body->m_pParams = params;
  body->m_pOrder = order;
  for (const auto &entry : *params) {
    // Every name starting with "&" is a file field, and any one of them makes the body multipart.
    if (!entry.first.empty() && entry.first[0] == '&') ++body->m_nFileCount;
  }
  if (body->m_nFileCount == 0) {
    body->m_strContentType = kFormUrlEncoded;
    // A length of 0 here is what makes Send fall back to GET.
    body->m_nTotalLength = (long long)BuildUrlEncodedBody(*body).size();
  } else {
    // The map's address is used only by the boundary's fallback.
    body->m_strBoundary = RandomBoundary(params);
    body->m_strContentType =
        std::string("multipart/form-data; boundary=") + kBoundaryDashes + body->m_strBoundary;
    // The multipart length is computed up front because SendPost declares it before streaming.
    body->m_nTotalLength = body->ComputeLength();
  }
  return body;
}

std::unique_ptr<HttpPostData> HttpPostData::FromRawData(const std::string &data,
                                                        const std::string &contentType) {
  std::unique_ptr<HttpPostData> body(new HttpPostData);
  // Built from c_str, so the copy and its length stop at the first zero byte of data.
  body->m_pRawData.reset(new std::string(data.c_str()));
  body->m_strContentType = contentType.empty() ? std::string(kFormUrlEncoded) : contentType;
  body->m_nTotalLength = (long long)body->m_pRawData->size();
  return body;
}

std::unique_ptr<HttpPostData> HttpPostData::FromFile(const std::string &path,
                                                     const std::string &contentType) {
  std::unique_ptr<HttpPostData> body(new HttpPostData);
  body->m_strFilePath = path;
  body->m_nFileCount = 1;
  long long size = FileSize(path);
  // A file that cannot be opened gives length 0. Without a given type, the type comes from the
  // extension.
  body->m_nTotalLength = size < 0 ? 0 : size;
  body->m_strContentType = contentType.empty() ? GetMimeType(path) : contentType;
  return body;
}

// The header of a part: a plain field (value ignored) or a file field ("&name", path).
std::string HttpPostData::PartHeader(const std::string &name, const std::string &value) const {
  // Content-Type carries kBoundaryDashes plus the boundary; each part line adds "--" in front, and
  // the closing line adds "--" at both ends.
  std::string text = "--" + std::string(kBoundaryDashes) + m_strBoundary +
                     "\r\nContent-Disposition: form-data; name=\"";
  if (!name.empty() && name[0] == '&') {
    // A file part's name drops its "&", its filename is the path's last component, and its type
    // comes from the extension.
    text += name.substr(1) + "\"; filename=\"" + FileNameOf(value) +
            "\"\r\nContent-Type: " + GetMimeType(value) + "\r\n\r\n";
  } else {
    text += name + "\"\r\n\r\n";
  }
  return text;
}

// This must equal what WriteMultipart writes: each part's header, its value or file bytes, and
// CRLF, then the closing line. Both skip the same names; the map is walked here and the order list
// there, which match while every map name is in the order list.
long long HttpPostData::ComputeLength() const {
  long long length = 0;
  if (m_pParams) {
    for (const auto &entry : *m_pParams) {
      const std::string &name = entry.first;
      if (HoldsAnyOf(name, ":=?")) continue;
      if (!name.empty() && name[0] == '&') {
        // An empty file still sends its part (header and line end); a file that cannot
        // be opened sends nothing (the writer fails on it).
        long long size = FileSize(entry.second);
        if (size < 0) continue;
        length += (long long)PartHeader(name, entry.second).size() + size + 2;
      } else {
        length +=
            (long long)PartHeader(name, entry.second).size() + (long long)entry.second.size() + 2;
      }
    }
  }
  length += (long long)(std::string("--") + kBoundaryDashes + m_strBoundary + "--\r\n").size();
  return length;
}

long long HttpPostData::WriteMultipart(Request &request) const {
  const long long total = m_nTotalLength;
  bool goOn;
  // Progress is reported at 0 before anything is written.
  Progress(request, 0, total, &goOn);
  Message(request, "");

  if (m_pParams && !m_strBoundary.empty()) {
    long long written = 0;
    for (const std::string &name : *m_pOrder) {
      auto it = m_pParams->find(name);
      if (it == m_pParams->end() || HoldsAnyOf(name, ":=?")) continue;
      std::string header = PartHeader(name, it->second);
      if (!name.empty() && name[0] == '&') {
        if (request.WriteText(header) < 0) return -1;
        written += (long long)header.size();
        bool cancelled;
        long long r = WriteFile(it->second, request, written, total, &cancelled);
        if (cancelled) return 0;
        if (r < 0) return -1;
        // WriteFile returns the running total, so written is replaced here, not added to.
        written = r;
        if (request.WriteText("\r\n") < 0) return -1;
        written += 2;
      } else {
        std::string part = header + it->second + "\r\n";
        if (request.WriteText(part) < 0) return -1;
        written += (long long)part.size();
      }
      Progress(request, written, total, &goOn);
      if (!goOn) return 0;
    }
    std::string closing = "--" + std::string(kBoundaryDashes) + m_strBoundary + "--\r\n";
    if (request.WriteText(closing) < 0) return -1;
    written += (long long)closing.size();
    return written;
  }
  if (m_pParams) {
    std::string text = BuildUrlEncodedBody(*this);
    if (request.WriteText(text) < 0) return -1;
    // An empty text counts as 1, so SendPost, which stops on results below 1, does not take it for
    // a failure.
    return text.empty() ? 1 : (long long)text.size();
  }
  if (m_pRawData) {
    if (request.WriteText(*m_pRawData) < 0) return -1;
    return m_pRawData->empty() ? 1 : (long long)m_pRawData->size();
  }
  bool cancelled;
  long long r = WriteFile(m_strFilePath, request, 0, total, &cancelled);
  if (cancelled) return 0;
  if (r < 0) return -1;
  // An empty file likewise returns 1. -1 means a write or open failure, and 0 means cancellation.
  return r == 0 ? 1 : r;
}

// ---- Text helpers ----------------------------------------------------------------------

bool SplitUrl(const std::string &text, std::string &scheme, std::string &host, std::string &path) {
  // All three outputs are cleared first. Without "://" the result is false and all three stay
  // empty.
  scheme.clear();
  host.clear();
  path.clear();
  size_t sep = text.find("://");
  if (sep == std::string::npos) return false;
  scheme = text.substr(0, sep);
  size_t slash = text.find('/', sep + 3);
  if (slash == std::string::npos) {
    host = text.substr(sep + 3);
  } else {
    host = text.substr(sep + 3, slash - sep - 3);
    path = text.substr(slash);
  }
  return !scheme.empty() && !host.empty() && !path.empty();
}

void SplitAtDelimiter(const std::string &text, const char *delims, std::string &head,
                      std::string &rest) {
  // Splits at the first character from delims, then trims delims off the end of head and the start
  // of rest. Example: "a = b" with "= " gives "a" and "b".
  size_t at = text.find_first_of(delims);
  if (at == std::string::npos) {
    head = text;
    rest.clear();
  } else {
    head = text.substr(0, at);
    rest = text.substr(at + 1);
  }
  size_t e = head.find_last_not_of(delims);
  head.erase(e == std::string::npos ? 0 : e + 1);
  size_t b = rest.find_first_not_of(delims);
  rest.erase(0, b == std::string::npos ? rest.size() : b);
}

std::string UrlEncode(const std::string &text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    unsigned char c = (unsigned char)ch;
    // Only letters, digits and "*-._" stay as they are. Each other byte becomes %XX in capitals: a
    // blank gives "%20", and every byte of a multi-byte character is encoded on its own.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  g_strTextResult = out;
  return out;
}

std::string BuildUrlEncodedBody(const HttpPostData &body) {
  // Files or another content type give the empty text, so SendPost streams those bodies.
  if (body.m_nFileCount > 0 || !equals_no_case(body.m_strContentType, kFormUrlEncoded)) {
    return std::string();
  }
  // Without parameters, the raw data is the text, used only when its type is url-encoded.
  if (!body.m_pParams) return body.m_pRawData ? *body.m_pRawData : std::string();
  return EncodePairs(*body.m_pParams, *body.m_pOrder);
}

int ApplyRequestHeaders(const HttpParamMap &params, Request &request) {
  int count = 0;
  for (const auto &entry : params) {
    ++count;
    // "Cookie:" (any case) goes into the jar instead of the headers. The count includes every
    // entry.
    if (equals_no_case(entry.first, "Cookie:")) {
      StoreCookie(request.GetBaseUrl(), entry.second);
    } else {
      request.AddHeader(entry.first, entry.second, 0);
    }
  }
  return count;
}

// ---- Cookies ---------------------------------------------------------------------------

int ParseCookieText(const std::string &text, std::map<std::string, std::string> &map) {
  int count = 0;
  size_t start = 0;
  // The "<=" also handles an empty text and a trailing ";".
  while (start <= text.size()) {
    size_t semi = text.find(';', start);
    std::string item =
        text.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    item = trim(item, " ");
    std::string name, value;
    // The name runs to the first "=" or blank, and a later duplicate name overwrites an earlier
    // one. Example: "a=1; b=2; path=/x" gives a, b and path, count 3.
    SplitAtDelimiter(item, "= ", name, value);
    if (!name.empty()) {
      map[name] = value;
      ++count;
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return count;
}

std::string JoinCookieText(const std::map<std::string, std::string> &map) {
  std::string text;
  for (const auto &entry : map) {
    // Entries are joined in name order and every "path" (any case) is dropped. Example: {b:2, a:1,
    // path:/x} gives "a=1; b=2; path=/".
    if (equals_no_case(entry.first, "path")) continue;
    text += entry.first + "=" + entry.second + "; ";
  }
  text = trim(text, "; ");
  if (!text.empty()) text += "; path=/";
  return text;
}

void StoreCookie(const std::string &baseUrl, const std::string &cookieText) {
  std::map<std::string, std::string> map;
  auto it = g_mapCookieJar.find(baseUrl);
  // Old cookies are parsed first, so new values replace old ones of the same name.
  if (it != g_mapCookieJar.end()) ParseCookieText(it->second, map);
  ParseCookieText(cookieText, map);
  g_mapCookieJar[baseUrl] = JoinCookieText(map);
}

void ApplyStoredCookie(Request &request) {
  const std::string base = request.GetBaseUrl();
  auto it = g_mapCookieJar.find(base);
  // Matched by the exact base URL text; an empty entry adds nothing.
  if (it != g_mapCookieJar.end() && !it->second.empty()) request.SetCookie(base, "", it->second);
}

void StoreResponseCookie(const CHttpForm &form, const std::string &setCookie) {
  std::map<std::string, std::string> map;
  ParseCookieText(setCookie, map);
  std::string path = "/";
  for (const auto &entry : map) {
    // The last non-empty "path" entry in name order is taken; "/" is used when there is none.
    if (equals_no_case(entry.first, "path") && !entry.second.empty()) path = entry.second;
  }
  const int defaultPort = form.m_strScheme == "https" ? 443 : 80;
  std::string url = form.m_strScheme + "://" + form.m_strHost;
  if (form.m_nPort != defaultPort) url += ":" + std::to_string(form.m_nPort);
  url += path;
  StoreCookie(url, setCookie);
}

// ---- Sending and receiving --------------------------------------------------------------

int SendPost(int headerMode, const HttpPostData &body, Request &request) {
  Message(request, "Sending Request (POST)...");
  // Values that go into header lines must stay on their line.
  if (HoldsLineBreak(body.m_strContentType)) {
    request.m_nErrorCode = -1;
    request.m_strErrorText = "ERROR: Invalid Header Value(Content-Type)";
    return -1;
  }
  // Three ways to send: url-encoded text in one call, raw data in one call, or a stream of
  // declared length for multipart and file bodies.
  const std::string text = BuildUrlEncodedBody(body);
  if (!text.empty()) {
    std::string headers;
    // Header mode 1 adds the x-korvex-data line: the authorisation value outside the internal
    // network, "AcceptOK" on it. The header text is passed exactly as built.
    if (headerMode == 1 && g_bInternalNetwork == 0) {
      if (HoldsLineBreak(g_strAuthResult)) {
        request.m_nErrorCode = -1;
        request.m_strErrorText = "ERROR: Invalid Header Value(x-korvex-data)";
        return -1;
      }
      headers = "Content-Type: " + body.m_strContentType +
                "\r\n\r\nx-korvex-data:" + g_strAuthResult + "\r\n";
    } else if (headerMode == 1) {
      headers = "Content-Type: " + body.m_strContentType + "\r\n\r\nx-korvex-data:AcceptOK\r\n";
    } else {
      headers = "Content-Type: " + body.m_strContentType + "\r\n";
    }
    return request.SendRequest(headers.data(), headers.size(), text.data(), text.size());
  }
  if (body.m_pRawData) {
    std::string headers = "Content-Type: " + body.m_strContentType + "\r\n";
    // The length is m_nTotalLength, the size of the copy FromRawData made.
    return request.SendRequest(headers.data(), headers.size(), body.m_pRawData->data(),
                               size_t(body.m_nTotalLength));
  }
  request.AddHeader("Content-Type:", body.m_strContentType, 0);
  int result = request.SendRequestEx(body.m_nTotalLength);
  if (result == 1) {
    long long written = body.WriteMultipart(request);
    // Cancellation (0) and failure (-1) end the request without EndRequest.
    if (written < 1) return int(written);
    result = request.EndRequest();
  }
  return result;
}

int ReceiveToMemory(Request &request) {
  request.m_strBody.clear();
  char piece[4096];
  for (;;) {
    // One byte less than the buffer is read per call. 0 marks the end and gives 1; a negative
    // value is returned as the error.
    int n = request.Read(piece, 4095);
    if (n == 0) return 1;
    if (n < 0) return n;
    // The body is text: a piece ends at its first zero byte.
    request.m_strBody.append(piece, strnlen(piece, size_t(n)));
  }
}

int ReceiveToFile(const std::string &path, Request &request) {
  Message(request, path.c_str());
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    request.m_strErrorText = "ERROR: Cannot Open File(" + path + ")";
    // Error codes: -6 when the file cannot be opened, written or closed, -5 when the hook cancels.
    request.m_nErrorCode = -6;
    return -1;
  }
  int result = 1;
  long long done = 0;
  char piece[4096];
  for (;;) {
    int n = request.Read(piece, 4096);
    if (n == 0) break;
    if (n < 0) {
      result = n;
      break;
    }
    if (std::fwrite(piece, 1, size_t(n), f) != size_t(n)) {
      request.m_strErrorText = "ERROR: Cannot Write File(" + path + ")";
      request.m_nErrorCode = -6;
      result = -1;
      break;
    }
    done += n;
    bool goOn;
    // Progress is measured against the reply's Content-Length.
    Progress(request, done, request.m_nContentLength, &goOn);
    if (!goOn) {
      request.m_strErrorText = "ERROR: HTTP Request Canceled";
      request.m_nErrorCode = -5;
      result = -1;
      break;
    }
  }
  // A close error counts only when nothing failed before it.
  if (std::fclose(f) != 0 && result == 1) {
    request.m_strErrorText = "ERROR: Cannot Write File(" + path + ")";
    request.m_nErrorCode = -6;
    result = -1;
  }
  // A partial file is not kept after a failure.
  if (result != 1) std::remove(path.c_str());
  return result;
}

long long WriteFileToRequest(const std::string &path, Request &request, long long before,
                             long long total) {
  bool cancelled;
  long long r = WriteFile(path, request, before, total, &cancelled);
  // Cancellation and an empty file at offset 0 both give 0 here.
  return cancelled ? 0 : r;
}
