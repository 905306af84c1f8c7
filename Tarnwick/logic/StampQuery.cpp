// The document status query.
#include "StampQuery.h"

#include <memory>

#include "Envelope.h"
#include "Globals.h"
#include "Korvex_Document.h"
#include "StatusClient.h"
#include "TextUtil.h"
#include "kx_text.h"

namespace {

const char *const kStampDateKey = "StampDate";
const size_t kStampFieldCount = 8;
// A status reply value of one status digit, or of a status digit, a separator and a
// ten-character date.
const size_t kReplyStatusOnly = 1;
const size_t kReplyWithDate = 12;
const size_t kDateLength = 10;

}  // namespace

int ReadStampDate(Korvex_Document &doc, std::string *text) {
  int length = doc.GetRootString(kStampDateKey, nullptr);
  if (length <= 0) return kStampDateAbsent;
  std::u16string buffer(size_t(length) + 1, u'\0');
  doc.GetRootString(kStampDateKey, &buffer[0]);
  // Up to the first zero unit, as a zero-terminated text converts.
  *text = kxp::utf16_to_utf8(buffer.c_str());
  return kStampDatePresent;
}

int SplitString(const std::string &text, const std::string &separator,
                std::vector<std::string> *pieces) {
  // The texts are UTF-8, so a byte search finds whole characters only.
  if (separator.empty()) return kSplitLeadingSeparator;
  size_t first = text.find(separator);
  if (first == std::string::npos) return 0;
  if (first == 0) return kSplitLeadingSeparator;

  std::vector<size_t> positions;
  for (size_t at = first; at != std::string::npos; at = text.find(separator, at + separator.size())) {
    positions.push_back(at);
  }
  size_t start = 0;
  for (size_t at : positions) {
    pieces->push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  // The piece after the last separator; empty when the text ends with it.
  pieces->push_back(start < text.size() ? text.substr(start) : std::string());
  return int(positions.size());
}

int QueryDocumentStatus(StampInfo *info, const std::string &stampText, std::string *date) {
  std::vector<std::string> fields;
  if (SplitString(stampText, "|", &fields) == kSplitLeadingSeparator) return kStampDateMalformed;

  for (size_t i = 0; i < kStampFieldCount; ++i) {
    if (i >= fields.size()) return kStampDateMalformed;
    std::vector<std::string> parts;
    // No "=", or "=" as the first character: the field has no value.
    if (SplitString(fields[i], "=", &parts) == kSplitLeadingSeparator || parts.size() < 2) {
      return kStampDateMalformed;
    }
    const std::string &value = parts[1];
    switch (i) {
      case 0: info->host1 = value; break;
      case 1: info->port1 = ReadDecimal(value); break;
      case 2: info->scheme1 = value; break;
      case 3: info->host2 = value; break;
      case 4: info->port2 = ReadDecimal(value); break;
      case 5: info->scheme2 = value; break;
      case 6: info->docId = value; break;
      default: info->statusPath = value; break;
    }
  }

  // Off the internal network only the hub server answers: its base is taken apart as
  // text, so "http://name:8080" gives the host "name:8080" (the HTTP client reads the
  // port from it) and the scheme "http".
  if (g_bInternalNetwork == 0) {
    size_t slash = g_strServerHost.rfind('/');
    const std::string host =
        slash == std::string::npos ? g_strServerHost : g_strServerHost.substr(slash + 1);
    size_t colon = g_strServerHost.find(':');
    const std::string scheme =
        colon == std::string::npos ? std::string() : g_strServerHost.substr(0, colon);
    info->host1 = info->host2 = host;
    info->port1 = info->port2 = g_nServerPort;
    info->scheme1 = info->scheme2 = scheme;
  }

  // The server reads the document id as code page 949 bytes.
  std::string idBytes;
  if (!kxp::utf8_to_cp949(info->docId, &idBytes)) idBytes = info->docId;
  info->docId = EnvelopeEncode(EnvelopeWrap(idBytes));

  std::unique_ptr<StatusClient> client(new StatusClient(info->host1, info->port1, info->scheme1,
                                                        info->host2, info->port2, info->scheme2,
                                                        info->docId, info->statusPath));
  if (client->Run() != 0) return kStatusServerError;

  // The reply's bytes as the server sent them (code page 949).
  const std::string &reply = client->ReplyText().Str();
  if (reply.size() == kReplyStatusOnly) return ReadDecimal(reply);
  if (reply.size() == kReplyWithDate) {
    *date = kxp::cp949_to_utf8(reply.substr(reply.size() - kDateLength));
    return ReadDecimal(reply.substr(0, 1));
  }
  return kStatusServerError;
}
