// The reader's HTTP client: a request description and result object (CHttpForm) that
// collects named parameters and sends them, the body of one POST (HttpPostData), and the
// text helpers and cookie jar around them. The transport is the abstract Request
// (WebRequest.h). Everything runs synchronously on the caller's thread.
//
// Texts are byte strings as the reader holds them; nothing is converted here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

class Request;

// Progress hook: (context, bytes done, bytes total) -> nonzero to go on, 0 to cancel.
typedef int (*HttpProgressHook)(void *context, long long done, long long total);
// Message hook: (context, text, 0).
typedef void (*HttpMessageHook)(void *context, const char *text, int reserved);

// Parameter map and its order of first addition.
typedef std::map<std::string, std::string> HttpParamMap;
typedef std::vector<std::string> HttpParamOrder;

// Reserved parameter names; their entries never go into a form body.
extern const char *const kParamContentFile;  // "?CONTENT_FILE?": reply body goes to this file
extern const char *const kParamPostType;     // "?POST_TYPE?": type of a raw or file body
extern const char *const kParamPostData;     // "?POST_DATA?": raw body text, sent unchanged
extern const char *const kParamPostFile;     // "?POST_FILE?": file sent as the whole body

extern const char *const kFormUrlEncoded;  // "application/x-www-form-urlencoded"

// The longest reply body read into memory (1 MiB, far above any reply the reader reads);
// a longer one fails the request. A reply written to a "?CONTENT_FILE?" may be of any
// length.
constexpr long long kMaxReplyInMemory = 1 << 20;

// Process-wide cookie jar: base URL -> cookie text ("a=1; b=2; path=/").
extern std::map<std::string, std::string> g_mapCookieJar;

class CHttpForm {
 public:
  // host may be a bare host name ("name" or "name:port") or a URL with scheme
  // "http://" or "https://"; a port of 0 becomes 443 for https, else 80.
  CHttpForm(const std::string &host, int port, int https);
  virtual ~CHttpForm();

  // A name not yet present is appended to the order; a second addition replaces the value
  // and keeps the name's place.
  void AddParam(const std::string &name, const std::string &value);
  // A URL replaces scheme, host (and port when given) and path; any other text replaces
  // only the path. 1 when the result is a valid URL, else 0 with the error set.
  int SetUrl(const std::string &urlOrPath);
  // Sends the parameters to the URL or path. 1 on success (the body holds the reply
  // unless it went to a "?CONTENT_FILE?"), below 1 on failure with error code and text
  // set. Header mode 0 is the plain form post, 1 the status query (adds x-korvex-data).
  int Send(const std::string &urlOrPath, int headerMode);

  std::string m_strScheme;  // "http" or "https"
  std::string m_strHost;    // host name without port
  std::string m_strPath;    // request path, starting with "/" once a URL is set
  int m_nPort = 0;
  unsigned char m_bHttps = 0;  // set exactly when the scheme is "https"
  std::string m_strBody;       // reply body after a successful send, trimmed
  std::string m_strErrorText;
  int m_nErrorCode = 0;
  HttpParamMap m_mapParams;
  HttpParamOrder m_arrParamOrder;
  unsigned char m_bStoreCookies = 0;
  HttpProgressHook m_pfnProgress = nullptr;
  HttpMessageHook m_pfnMessage = nullptr;
  void *m_pHookContext = nullptr;

 private:
  void ApplyPortAndScheme();
  void Message(const char *text) const;
};

// The body of one POST: URL-encoded parameters, a multipart body with file fields, raw
// data, or a whole file.
class HttpPostData {
 public:
  virtual ~HttpPostData();

  // From the parameters (the form keeps owning map and order).
  static std::unique_ptr<HttpPostData> FromParams(const HttpParamMap *params,
                                                  const HttpParamOrder *order);
  // From raw data (copied up to its first zero byte); an empty type means
  // "application/x-www-form-urlencoded".
  static std::unique_ptr<HttpPostData> FromRawData(const std::string &data,
                                                   const std::string &contentType);
  // From a whole file; an empty type means the type of the file's extension.
  static std::unique_ptr<HttpPostData> FromFile(const std::string &path,
                                                const std::string &contentType);

  // Bytes of the multipart body (every part and the closing line).
  long long ComputeLength() const;
  // Writes the body to the started request: bytes written (at least 1) on success, 0 when
  // the progress hook cancelled, -1 when a file could not be read (error set on the
  // request).
  long long WriteMultipart(Request &request) const;

  const HttpParamMap *m_pParams = nullptr;
  const HttpParamOrder *m_pOrder = nullptr;
  std::unique_ptr<std::string> m_pRawData;  // null unless a raw body
  std::string m_strFilePath;
  std::string m_strContentType;
  long long m_nTotalLength = 0;
  std::string m_strBoundary;  // multipart only
  int m_nFileCount = 0;

 private:
  HttpPostData() = default;
  std::string PartHeader(const std::string &name, const std::string &value) const;
};

// ---- Text helpers ----------------------------------------------------------------------

// scheme before "://", host up to the next "/", path from there. True when all three were
// found; without "://" all three are empty.
bool SplitUrl(const std::string &text, std::string &scheme, std::string &host, std::string &path);
// head = text before the first character of delims, rest = text after it; delimiter
// characters are then trimmed from the right of head and the left of rest.
void SplitAtDelimiter(const std::string &text, const char *delims, std::string &head,
                      std::string &rest);
// Keeps A-Z, a-z, 0-9 and "*-._"; every other byte becomes "%XX". Also stored in
// g_strTextResult.
std::string UrlEncode(const std::string &text);
// name=value pairs of the plain parameters (or the raw data) of a URL-encoded body,
// joined by "&"; empty for any other body.
std::string BuildUrlEncodedBody(const HttpPostData &body);
// Hands every entry except "Cookie:" to the request's AddHeader; "Cookie:" goes to the
// cookie jar for the request's base URL. Returns the number of entries.
int ApplyRequestHeaders(const HttpParamMap &params, Request &request);

// ---- Cookies ---------------------------------------------------------------------------

int ParseCookieText(const std::string &text, std::map<std::string, std::string> &map);
std::string JoinCookieText(const std::map<std::string, std::string> &map);
void StoreCookie(const std::string &baseUrl, const std::string &cookieText);
void ApplyStoredCookie(Request &request);
void StoreResponseCookie(const CHttpForm &form, const std::string &setCookie);

// ---- Sending and receiving --------------------------------------------------------------

int SendPost(int headerMode, const HttpPostData &body, Request &request);
int ReceiveToMemory(Request &request);
int ReceiveToFile(const std::string &path, Request &request);
// Sends the file in pieces of 512 bytes: bytes written before plus the file's bytes, 0
// when the progress hook cancelled, -1 (error code -10) when the file cannot be opened.
long long WriteFileToRequest(const std::string &path, Request &request, long long before,
                             long long total);
