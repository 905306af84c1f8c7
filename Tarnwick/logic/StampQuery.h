// The document status query: reading the catalog entry "StampDate" of an opened document,
// taking its fields apart and asking the document-control server (through StatusClient)
// for the document's status and date line.
//
// "StampDate" is a text of fields separated by "|", each a key, "=" and a value; only the
// position of a field counts:
//   1 host 1 | 2 port 1 | 3 scheme 1 | 4 host 2 | 5 port 2 | 6 scheme 2 | 7 document id |
//   8 request path
// The text is held as UTF-8 like every text inside the program; only the document id is
// turned into code page 949 bytes on its way to the server.
#pragma once

#include <string>
#include <vector>

class Korvex_Document;

// Results of ReadStampDate.
enum StampDateResult {
  kStampDatePresent = 11111,
  kStampDateAbsent = 31137,
};

// Status codes of a document: 0 a normal document (no stamp), 1 to 5 the stamp statuses,
// 100 a server error.
enum DocumentStatus {
  kStatusNormal = 0,
  kStatusServerError = 100,
};

// QueryDocumentStatus for a "StampDate" that lacks one of the eight fields, has a field
// without a value or begins with "|". The handling of the document ends there: no request
// is sent, and the fields stored before the faulty one keep their new values.
const int kStampDateMalformed = -1;

// SplitString for a text that begins with the separator (or an empty separator): the
// split is refused and nothing is appended.
const int kSplitLeadingSeparator = -1;

// The eight fields of "StampDate" as the last query stored them. The document id is
// replaced by its envelope once the fields are complete.
struct StampInfo {
  std::string host1;
  int port1 = 80;
  std::string scheme1;
  std::string host2;
  int port2 = 80;
  std::string scheme2;
  std::string docId;
  std::string statusPath;
};

// The catalog's "StampDate" as UTF-8 in *text: kStampDatePresent, or kStampDateAbsent
// (text untouched) when the entry is missing, is no string or is empty.
int ReadStampDate(Korvex_Document &doc, std::string *text);

// Appends the pieces of text between occurrences of separator to *pieces: the text before
// the first one, between consecutive ones (empty when adjacent) and after the last one
// (empty when the text ends with the separator). Returns the number of separators found;
// 0 (nothing appended) when there is none; kSplitLeadingSeparator when the text begins
// with the separator.
int SplitString(const std::string &text, const std::string &separator,
                std::vector<std::string> *pieces);

// Takes the fields of the "StampDate" text into *info, replaces the servers by the hub
// server off the internal network, envelopes the document id and asks for the status.
// Returns the status code (kStatusServerError for any failed or unexpected reply) or
// kStampDateMalformed. *date is set to the ten-character date of a reply that carries
// one and is left as it is otherwise.
int QueryDocumentStatus(StampInfo *info, const std::string &stampText, std::string *date);
