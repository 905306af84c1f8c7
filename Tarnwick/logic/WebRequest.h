// The HTTP client's transport: the abstract Request, created for one CHttpForm::Send and
// deleted at its end, and WebRequest, its implementation over one libcurl easy transfer.
//
// WebRequest keeps the request's steps (connect, open, headers, send, write, end, read)
// but performs one transfer: SendRequest sends headers and body at once, SendRequestEx
// and Write collect a body that EndRequest sends. The reply body is kept (in memory up to
// 1 MiB, beyond that in an unnamed temporary file) and Read hands it out in pieces.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HttpForm.h"

class Request {
 public:
  Request();
  virtual ~Request();

  // host, port -> 1, or -1 on a platform error.
  virtual int Connect(const std::string &host, int port) = 0;
  // path, is-POST, https -> 1, -1 when no request can be made, 0 when not connected.
  virtual int OpenRequest(const std::string &path, int isPost, int https) = 0;
  // Additional header lines and the whole body -> result of ReadStatus, -1 on a platform
  // error, 0 when no request is open.
  virtual int SendRequest(const char *headers, size_t headersLength, const char *body,
                          size_t bodyLength) = 0;
  // Starts a request whose body of totalLength bytes follows through Write -> 1 or 0, -1
  // on a platform error.
  virtual int SendRequestEx(long long totalLength) = 0;
  // -> result of ReadStatus, 0 when ending failed, -1 on a platform error.
  virtual int EndRequest() = 0;
  virtual int CloseFile() = 0;
  virtual int Close() = 0;
  // name ("Content-Type:"), value, replace flag -> length of the header text when added,
  // 0 when refused, -1 on a platform error.
  virtual int AddHeader(const std::string &name, const std::string &value, int replace) = 0;
  // URL, name, data -> 1 when taken, 0 when refused.
  virtual int SetCookie(const std::string &url, const std::string &name,
                        const std::string &data) = 0;
  // bytes, count -> count, or -1 on a platform error.
  virtual int Write(const void *bytes, int count) = 0;
  // buffer, capacity -> bytes read (0 at the end), or -1 on a platform error.
  virtual int Read(void *buffer, int capacity) = 0;

  // "https://host/", "https://host:port/", "http://host/" or "http://host:port/"; also
  // stored in g_strTextResult.
  std::string GetBaseUrl() const;
  // Write of the text's bytes.
  int WriteText(const std::string &text);

  int m_nErrorCode = 0;
  std::string m_strErrorText;
  std::string m_strBody;
  int m_nStatusCode = -1;
  std::string m_strStatusText;
  std::string m_strHttpVersion;
  std::string m_strContentType;
  long long m_nContentLength = 0;
  std::string m_strSetCookie;
  std::string m_strUserAgent;
  std::string m_strHost;
  int m_nPort = 0;
  std::string m_strPath;
  int m_bHttps = 0;
  // The most reply-body bytes the request takes; 0 for any number. A longer reply fails
  // the request.
  long long m_nReplyLimit = 0;
  void *m_pHookContext = nullptr;
  HttpProgressHook m_pfnProgress = nullptr;
  HttpMessageHook m_pfnMessage = nullptr;
};

class WebRequest : public Request {
 public:
  WebRequest();
  ~WebRequest() override;

  int Connect(const std::string &host, int port) override;
  int OpenRequest(const std::string &path, int isPost, int https) override;
  int SendRequest(const char *headers, size_t headersLength, const char *body,
                  size_t bodyLength) override;
  int SendRequestEx(long long totalLength) override;
  int EndRequest() override;
  int CloseFile() override;
  int Close() override;
  int AddHeader(const std::string &name, const std::string &value, int replace) override;
  int SetCookie(const std::string &url, const std::string &name, const std::string &data) override;
  int Write(const void *bytes, int count) override;
  int Read(void *buffer, int capacity) override;

  // Fills status code and text, HTTP version, content type, content length and
  // Set-Cookie from the reply: 1 for status 200, else 0 with the status as the error.
  int ReadStatus();

  // Time limits of every later transfer: 60 s to connect; a transfer ends after 30 s
  // without data, and after 60 s in all however the data comes.
  // Only tests change them, to make a stalled or trickling server fail quickly.
  static void SetTimeoutsForTesting(long connectMs, long idleSeconds, long overallMs);
  static void ResetTimeouts();

  struct Impl;

 private:
  int Perform(const char *body, size_t length);
  int PlatformError(int code, const char *detail);
  int Fail(int code, const std::string &text);

  std::unique_ptr<Impl> m_p;
};

// A new WebRequest carrying the form's hooks and hook context.
std::unique_ptr<Request> CreateWebRequest(const CHttpForm &form);
// Puts a transport of the caller's in place of WebRequest for every later request (null
// restores WebRequest): the fuzz targets answer requests without a network this way.
typedef Request *(*RequestMaker)();
void SetRequestMaker(RequestMaker maker);
