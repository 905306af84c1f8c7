// The status client: asks the document-control server for the status of one document.
// The parameter "docid" goes to the first server and, when that request fails, to the
// second; the reply is taken out of the parameter envelope and read as a status line
// "KIND:CODE:VALUE".
//
// Texts are byte strings as the reader holds them; the document id arrives already in its
// envelope and the decoded reply is kept as its bytes (nothing is converted here).
#pragma once

#include <map>
#include <string>
#include <vector>

// A small string with trimming, splitting and integer conversion for the reply parsing.
class XString {
 public:
  XString();
  XString(const char *text);  // a null text is the empty text
  XString(const std::string &text);
  virtual ~XString();

  // Replaces the text; nothing happens when text is this string's own buffer.
  void Assign(const char *text);
  // Removes space, tab, line feed, vertical tab, form feed and carriage return at both ends.
  XString &Trim();
  // The pieces between runs of characters of the delimiter set, in order. Empty pieces are
  // never produced: leading, trailing and repeated delimiters yield nothing.
  std::vector<std::string> Split(const char *delimiters) const;
  // The number in a text: the text is trimmed; when every character is then a digit or
  // "-" (wherever it stands) the value of the leading number ("1-2" gives 1, "--5" gives
  // 0), clamped to the int range; the empty text and any other character give 0.
  static int ToInt(const std::string &text);

  const std::string &Str() const { return m_str; }
  const char *c_str() const { return m_str.c_str(); }
  size_t Length() const { return m_str.size(); }
  bool IsEmpty() const { return m_str.empty(); }

 private:
  std::string m_str;
};

// Results of StatusClient::Run besides 0 (a status was found) and the code of a failure
// reply ("STAMPF" with any code other than -3).
enum {
  StatusClientError = 3,          // the requests to both servers failed
  StatusReplyUnknown = 71125,     // the reply is neither "STAMPS" nor "STAMPF" (or empty)
  StatusReplyOtherCode = 71127,   // "STAMPS" with a code other than 1
  StatusReplyFailedMinus3 = 71129 // "STAMPF" with the code -3
};

// Parameters of a status request: name -> value, sent in the order of the names.
typedef std::map<std::string, std::string> StatusParams;

class StatusClient {
 public:
  // Hosts are host names or URLs as CHttpForm takes them; a scheme text of exactly
  // "https" makes that server HTTPS, any other text HTTP. docId is already enveloped
  // and is sent unchanged; path is the request path.
  StatusClient(const std::string &host1, int port1, const std::string &scheme1,
               const std::string &host2, int port2, const std::string &scheme2,
               const std::string &docId, const std::string &path);
  ~StatusClient();

  // One status request and its parsing: 0, StatusClientError, StatusReplyUnknown,
  // StatusReplyOtherCode, StatusReplyFailedMinus3 or the code of a failure reply (0 for
  // an empty or non-numeric code).
  int Run();
  // Sets "docid" in params and posts them to server 1, and to server 2 when that failed.
  // The decoded reply goes to reply; 0, or StatusClientError when the last request failed.
  int Query(XString &reply, StatusParams &params);

  // The value of a successful status reply ("STAMPS" with code 1); empty before.
  const XString &ReplyText() const { return m_strReply; }
  // The value of a failure reply ("STAMPF"); empty otherwise.
  const std::string &FailureText() const { return m_strFailure; }

 private:
  XString m_strReply;
  std::string m_strHost1;
  int m_nPort1;
  int m_nScheme1;  // 2 for HTTPS, 1 for HTTP
  std::string m_strHost2;
  int m_nPort2;
  int m_nScheme2;
  std::string m_strDocId;
  std::string m_strPath;
  std::string m_strFailure;
};

// One request to one server: the reply's text becomes the decoded reply body, empty when
// the request failed. 0, or StatusClientError.
int PostStatusQuery(const std::string &path, const StatusParams &params, int scheme,
                    const std::string &host, int port, XString &reply);
// Posts the parameters (in the map's order) with the status-request header. On success
// out holds the envelope-decoded body and the result is 0; any failure of the HTTP client
// gives StatusClientError and leaves out as it was.
int SendStatusForm(const std::string &path, std::string &out, int scheme,
                   const std::string &host, int port, const StatusParams &params);
// Splits the reply at ":" (empty pieces dropped) and writes the trimmed second and third
// pieces to code and value (empty when missing; further pieces are ignored). 1 when the
// trimmed first piece is exactly "STAMPS", 2 when it is exactly "STAMPF", else 0.
int ParseStatusReply(const XString &reply, std::string &code, std::string &value);
