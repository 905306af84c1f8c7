// The status client and the parsing of its reply.
#include "StatusClient.h"


#include <cstring>

#include "Envelope.h"
#include "HttpForm.h"
#include "TextUtil.h"
#include "kx_text.h"

namespace {

const char *const kKindFound = "STAMPS";
const char *const kKindFailed = "STAMPF";
const int kSchemeHttp = 1;
const int kSchemeHttps = 2;
const int kFailedMinus3 = -3;

}  // namespace

// ---- XString ---------------------------------------------------------------------------

XString::XString() = default;

XString::XString(const char *text) : m_str(text ? text : "") {}

XString::XString(const std::string &text) : m_str(text) {}

XString::~XString() = default;

void XString::Assign(const char *text) {
  // Only a pointer equal to the buffer's start is caught; any other text replaces the contents,
  // and null becomes the empty text.
  if (text == m_str.c_str()) return;
  m_str = text ? text : "";
}

XString &XString::Trim() {
  m_str = kxp::trim(m_str);
  return *this;
}

std::vector<std::string> XString::Split(const char *delimiters) const {
  std::vector<std::string> pieces;
  // A null delimiter set becomes the empty set, so a non-empty text comes back as one whole piece.
  const std::string set = delimiters ? delimiters : "";
  size_t pos = 0;
  while (pos < m_str.size()) {
    // Each round skips a run of delimiters and then cuts up to the next one. For "a::b:" with ":",
    // this gives "a" and "b".
    size_t begin = m_str.find_first_not_of(set, pos);
    if (begin == std::string::npos) break;
    size_t end = m_str.find_first_of(set, begin);
    if (end == std::string::npos) end = m_str.size();
    pieces.push_back(m_str.substr(begin, end - begin));
    pos = end;
  }
  return pieces;
}

int XString::ToInt(const std::string &text) {
  const std::string digits = XString(text).Trim().Str();
  // " 12 " is trimmed to "12" and gives 12, while "1a" gives 0 without being read.
  if (digits.empty() || digits.find_first_not_of("0123456789-") != std::string::npos) return 0;
  // The leading number: an optional "-" and the digits after it.
  return ReadDecimal(digits);
}

// ---- StatusClient ----------------------------------------------------------------------

StatusClient::StatusClient(const std::string &host1, int port1, const std::string &scheme1,
                           const std::string &host2, int port2, const std::string &scheme2,
                           const std::string &docId, const std::string &path)
    : m_strHost1(host1),
      m_nPort1(port1),
      m_nScheme1(scheme1 == "https" ? kSchemeHttps : kSchemeHttp),
      m_strHost2(host2),
      m_nPort2(port2),
      m_nScheme2(scheme2 == "https" ? kSchemeHttps : kSchemeHttp),
      m_strDocId(docId),
      m_strPath(path) {}

StatusClient::~StatusClient() = default;

// Query fetches the decoded reply and ParseStatusReply classifies it. Only "STAMPS" with code 1
// fills m_strReply, which StampQuery then reads through ReplyText.
int StatusClient::Run() {
  XString reply;
  StatusParams params;
  int result = Query(reply, params);
  if (result != 0) return result;

  std::string code, value;
  switch (ParseStatusReply(reply, code, value)) {
    case 1:
      // "STAMPS:2:x" ends here and leaves m_strReply as it was.
      if (XString::ToInt(code) != 1) return StatusReplyOtherCode;
      m_strReply.Assign(value.c_str());
      return 0;
    case 2:
      m_strFailure = value;
      result = XString::ToInt(code);
      // The other failure codes are returned as they are, so a "STAMPF" with code 0, an empty code
      // or a non-numeric code makes Run return 0, just as a found status does.
      return result == kFailedMinus3 ? StatusReplyFailedMinus3 : result;
    default:
      return StatusReplyUnknown;
  }
}

// Server 2 is asked only when server 1 gave StatusClientError. Any reply from server 1, even an
// unknown one, is final.
int StatusClient::Query(XString &reply, StatusParams &params) {
  params["docid"] = m_strDocId;
  int result = PostStatusQuery(m_strPath, params, m_nScheme1, m_strHost1, m_nPort1, reply);
  if (result == StatusClientError) {
    result = PostStatusQuery(m_strPath, params, m_nScheme2, m_strHost2, m_nPort2, reply);
  }
  return result;
}

// ---- One request -----------------------------------------------------------------------

int PostStatusQuery(const std::string &path, const StatusParams &params, int scheme,
                    const std::string &host, int port, XString &reply) {
  std::string text;
  int result = SendStatusForm(path, text, scheme, host, port, params);
  // text stays empty when the send fails, so a failed request leaves reply empty rather than
  // holding the previous server's answer.
  reply.Assign(text.c_str());
  return result;
}

int SendStatusForm(const std::string &path, std::string &out, int scheme,
                   const std::string &host, int port, const StatusParams &params) {
  // CHttpForm takes 1 for HTTPS and 0 for HTTP, not this file's scheme codes 2 and 1.
  CHttpForm form(host, port, scheme == kSchemeHttps ? 1 : 0);
  for (const auto &param : params) form.AddParam(param.first, param.second);
  // Header mode 1: the status request with its x-korvex-data header.
  if (form.Send(path, 1) < 1) return StatusClientError;
  out = EnvelopeDecode(form.m_strBody);
  return 0;
}

int ParseStatusReply(const XString &reply, std::string &code, std::string &value) {
  code.clear();
  value.clear();
  // Because empty pieces are dropped, "STAMPS::x" yields code "x" and an empty value.
  // "STAMPS:1:a:b" yields the value "a".
  const std::vector<std::string> pieces = reply.Split(":");
  std::string kind;
  if (pieces.size() > 0) kind = XString(pieces[0]).Trim().Str();
  if (pieces.size() > 1) code = XString(pieces[1]).Trim().Str();
  if (pieces.size() > 2) value = XString(pieces[2]).Trim().Str();
  if (kind == kKindFound) return 1;
  if (kind == kKindFailed) return 2;
  return 0;
}
