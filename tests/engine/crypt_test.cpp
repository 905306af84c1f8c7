// Opening files whose encryption dictionary names the alias handler, and the password
// kind. Encrypted files are made by qpdf from a small document built here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "appearance/appearance.h"
#include "load/load.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace kx {
namespace alias {
// The presenting input stream itself (alias_stream.cpp).
fz_stream *open_alias_stream(fz_context *ctx, fz_stream *file, int *places);
}  // namespace alias
}  // namespace kx

namespace {

// The presenting stream over a file read through the system's file stream, as documents are opened.
fz_stream *openAlias(fz_context *ctx, const std::string &path, int *places) {
  fz_stream *file = kx::open_file_cached(ctx, path.c_str());
  fz_stream *stm = kx::alias::open_alias_stream(ctx, file, places);
  fz_drop_stream(ctx, file);
  return stm;
}

const char kSecretText[] = "BT /F1 12 Tf 20 20 Td (secret page text) Tj ET";
const char kTitle[] = "Quarterly figures";

// An engine context whose errors and warnings are collected instead of printed.
struct Engine : kxt::Engine {
  // The messages since the last call, "error: " or "warning: " before each.
  std::vector<std::string> take() {
    messages.flush();
    std::vector<std::string> out;
    out.swap(messages.log);
    return out;
  }
};

// A document or the message of the failed open.
struct Opened {
  fz_context *ctx = nullptr;
  pdf_document *doc = nullptr;
  std::string error;
  Opened() = default;
  Opened(const Opened &) = delete;
  Opened &operator=(const Opened &) = delete;
  ~Opened() { kx::pdf_drop_document(ctx, doc); }
};

// Opens with kx::pdf_open_document, or with the engine's own opener.
void open(Opened &o, fz_context *ctx, const std::string &path, bool engineOnly = false) {
  o.ctx = ctx;
  pdf_document *doc = nullptr;
  o.error = kxt::caught(ctx, [&] {
    doc = engineOnly ? ::pdf_open_document(ctx, path.c_str()) : kx::pdf_open_document(ctx, path.c_str());
  }).message;
  o.doc = doc;
}

// The decoded contents of the first page; "error: ..." when they cannot be read.
std::string pageContents(fz_context *ctx, pdf_document *doc) {
  fz_buffer *buf = nullptr;
  kxt::Caught failure = kxt::caught(ctx, [&] {
    buf = pdf_load_stream(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Contents)));
  });
  if (!buf) return failure.threw() ? "error: " + failure.message : "";
  return kxt::takeBuffer(ctx, buf);
}

std::string infoTitle(fz_context *ctx, pdf_document *doc) {
  pdf_obj *title = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Info/Title");
  return pdf_to_text_string(ctx, title);
}

std::string replaceOnce(std::string s, const std::string &from, const std::string &to) {
  size_t at = s.find(from);
  if (at == std::string::npos || s.find(from, at + 1) != std::string::npos) return "";
  return s.replace(at, from.size(), to);
}

struct Method {
  const char *name;
  std::vector<std::string> args;   // key length and options for qpdf --encrypt
};

const Method kRc4_40{"RC4-40", {"40"}};
const Method kRc4_128{"RC4-128", {"128", "--use-aes=n"}};
const Method kAes128{"AES-128", {"128", "--use-aes=y"}};
const Method kAes256{"AES-256", {"256", "--allow-insecure"}};
const Method kAes256R5{"AES-256-R5", {"256", "--force-R5", "--allow-insecure"}};
const Method *const kMethods[] = {&kRc4_40, &kRc4_128, &kAes128, &kAes256, &kAes256R5};

// The plain document and the encrypted files made from it, shared by the suites.
class CryptFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kxt::TempDir;
    kxt::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    b.addStream("", kSecretText);
    b.add(std::string("<< /Title (") + kTitle + ") >>");
    b.trailerExtra = "/Info 5 0 R";
    kxt::writeFile(dir_->file("plain.pdf"), b.build());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    files_.clear();
  }
  void SetUp() override {
    if (!kxt::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  }

  static std::string plain() { return dir_->file("plain.pdf"); }
  static std::string path(const std::string &name) { return dir_->file(name); }

  // The plain document encrypted by qpdf with the two passwords (made once).
  static std::string encrypted(const Method &m, const std::string &user, const std::string &owner) {
    std::string key = std::string(m.name) + "|" + user + "|" + owner;
    auto it = files_.find(key);
    if (it != files_.end()) return it->second;
    std::string out = dir_->file("enc" + std::to_string(files_.size()) + ".pdf");
    std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", user, owner};
    argv.insert(argv.end(), m.args.begin(), m.args.end());
    argv.insert(argv.end(), {"--", plain(), out});
    kxt::RunResult r = kxt::run(argv);
    EXPECT_TRUE(r.status == 0 || r.status == 3) << m.name << ": " << r.err;
    files_[key] = out;
    return out;
  }

  // The file with its handler renamed in place: qpdf writes "/Filter /Standard " with a
  // space after the name, so "/WystanEnc" fits in the same bytes.
  static std::string renamedInPlace(const std::string &file, const std::string &name) {
    std::string bytes = replaceOnce(kxt::readFile(file), "/Filter /Standard ", "/Filter " + name);
    EXPECT_FALSE(bytes.empty()) << "no single handler name in " << file;
    std::string out = file + "." + std::to_string(++counter_) + ".pdf";
    kxt::writeFile(out, bytes);
    return out;
  }

  // The file with an incremental update that stores its encryption dictionary again, the
  // text "/Filter /Standard" replaced by filterText. With extraObject, the update also
  // adds that object under a new number, written for "@" in filterText.
  static std::string withEncryptDict(const std::string &file, std::string filterText,
                                     const std::string &extraObject = "") {
    std::string bytes = kxt::readFile(file);
    std::string trailer = bytes.substr(bytes.rfind("trailer"));
    size_t ref = trailer.find("/Encrypt ");
    EXPECT_NE(ref, std::string::npos);
    std::string num = std::to_string(std::stoi(trailer.substr(ref + 9)));
    trailer.erase(ref, trailer.find(" 0 R", ref) + 4 - ref);
    size_t sizeAt = trailer.find("/Size ");
    int size = std::stoi(trailer.substr(sizeAt + 6));
    trailer.erase(sizeAt, trailer.find_first_of(" />", sizeAt + 6) - sizeAt);
    std::string extraNum = std::to_string(size);
    if (!extraObject.empty()) {
      filterText.replace(filterText.find('@'), 1, extraNum);
      size++;
    }
    size_t start = bytes.find("\n" + num + " 0 obj\n");
    EXPECT_NE(start, std::string::npos);
    size_t bodyStart = start + num.size() + 8;   // after "\nN 0 obj\n"
    std::string body = bytes.substr(bodyStart, bytes.find("endobj", start) - bodyStart);
    body = replaceOnce(body, "/Filter /Standard", filterText);
    EXPECT_FALSE(body.empty());
    std::string prev = std::to_string(std::stol(bytes.substr(bytes.rfind("startxref") + 9)));

    std::string out = bytes;
    std::string xrefText = "xref\n";
    auto addObject = [&](const std::string &n, const std::string &objBody) {
      char entry[32];
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", out.size());
      xrefText += n + " 1\n" + entry;
      out += n + " 0 obj\n" + objBody + "\nendobj\n";
    };
    addObject(num, body);
    if (!extraObject.empty()) addObject(extraNum, extraObject);
    size_t xref = out.size();
    // The old trailer's other entries (Root, Info, ID).
    std::string entries = trailer.substr(trailer.find("<<") + 2);
    entries = entries.substr(0, entries.rfind(">>"));
    out += xrefText + "trailer\n<< " + entries + " /Size " + std::to_string(size) + " /Encrypt " + num +
           " 0 R /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::string path = file + "." + std::to_string(++counter_) + ".pdf";
    kxt::writeFile(path, out);
    return path;
  }

  static kxt::TempDir *dir_;
  static std::map<std::string, std::string> files_;
  static int counter_;
};

kxt::TempDir *CryptFiles::dir_ = nullptr;
std::map<std::string, std::string> CryptFiles::files_;
int CryptFiles::counter_ = 0;

// ---------------------------------------------------------------------------------------
// The presenting stream on its own.

// Everything the stream yields from offset on.
std::string readFrom(fz_context *ctx, fz_stream *stm, int64_t offset, int whence = SEEK_SET) {
  fz_seek(ctx, stm, offset, whence);
  std::string out;
  unsigned char buf[777];   // deliberately not a power of two
  size_t n;
  while ((n = fz_read(ctx, stm, buf, sizeof buf)) > 0) out.append((const char *)buf, n);
  return out;
}

TEST(CryptAliasStream, PresentsTheNameOnlyWhereItIsTheFilter) {
  struct Case {
    std::string in, out;
    int places;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"<</Filter /WystanEnc>>", "<</Filter /Standard >>", 1},
      {"<</Filter/WystanEnc/Length 5>>", "<</Filter/Standard /Length 5>>", 1},
      {"/Filter\r\n\t\f" + nul + " /WystanEnc\n", "/Filter\r\n\t\f" + nul + " /Standard \n", 1},
      {"/Filter % /WystanEnc\n/WystanEnc(", "/Filter % /WystanEnc\n/Standard (", 1},
      {"/Filter %a\r%b\n/WystanEnc", "/Filter %a\r%b\n/Standard ", 1},   // the name ends the file
      {"/Filter /Filter /WystanEnc ", "/Filter /Filter /Standard  ", 1},
      {"/Filter /Wystan /Filter /WystanEnc>>", "/Filter /Wystan /Filter /Standard >>", 1},
      {"/Filter /WystanEnc /Filter /WystanEnc ", "/Filter /Standard  /Filter /Standard  ", 2},
      {"/Filter /WystanEncX ", "/Filter /WystanEncX ", 0},
      {"/Filter /WystanEn", "/Filter /WystanEn", 0},
      {"/Filter /WYSTANENC ", "/Filter /WYSTANENC ", 0},
      {"/FilterX /WystanEnc ", "/FilterX /WystanEnc ", 0},
      {"/Filter (x) /WystanEnc ", "/Filter (x) /WystanEnc ", 0},
      {"/Filter [/WystanEnc] ", "/Filter [/WystanEnc] ", 0},
      {"/Type /WystanEnc ", "/Type /WystanEnc ", 0},
      {"", "", 0},
  };
  Engine e;
  kxt::TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    kxt::writeFile(dir.file("in"), c.in);
    int places = -1;
    fz_stream *stm = openAlias(e.ctx, dir.file("in"), &places);
    EXPECT_EQ(places, c.places);
    EXPECT_EQ(readFrom(e.ctx, stm, 0), c.out);
    fz_drop_stream(e.ctx, stm);
  }
}

TEST(CryptAliasStream, NameAcrossBlockBoundaries) {
  Engine e;
  kxt::TempDir dir;
  const std::string key = "/Filter /";
  // The name at, just before and just after every power-of-two boundary a reader might use.
  for (int64_t boundary = 1024; boundary <= 65536; boundary *= 2) {
    for (int64_t nameAt = boundary - 12; nameAt <= boundary + 8; nameAt++) {
      SCOPED_TRACE(nameAt);
      std::string head(nameAt - (key.size() - 1), 'a');
      std::string in = head + key + "WystanEnc" + ">>" + std::string(300, 'z');
      std::string out = head + key + "Standard " + ">>" + std::string(300, 'z');
      kxt::writeFile(dir.file("in"), in);
      int places = 0;
      fz_stream *stm = openAlias(e.ctx, dir.file("in"), &places);
      EXPECT_EQ(places, 1);
      EXPECT_EQ(readFrom(e.ctx, stm, 0), out);
      fz_drop_stream(e.ctx, stm);
    }
  }
}

TEST(CryptAliasStream, SeeksAnywhere) {
  Engine e;
  kxt::TempDir dir;
  const int64_t nameAt = 70000;
  std::string in = std::string(nameAt - 8, 'a') + "/Filter /WystanEnc>>" + std::string(70000, 'z');
  std::string out = std::string(nameAt - 8, 'a') + "/Filter /Standard >>" + std::string(70000, 'z');
  kxt::writeFile(dir.file("in"), in);
  int places = 0;
  kxt::Held<fz_stream, fz_drop_stream> stm(e.ctx, openAlias(e.ctx, dir.file("in"), &places));
  ASSERT_EQ(places, 1);
  // Reads that start in the name, and reads whose internal blocks end in it.
  std::vector<int64_t> starts;
  for (int64_t d = -12; d <= 12; d++) {
    starts.push_back(nameAt + d);
    for (int64_t block = 1024; block <= 65536; block *= 2) starts.push_back(nameAt + d - block);
  }
  for (int64_t at : starts) {
    SCOPED_TRACE(at);
    EXPECT_TRUE(readFrom(e.ctx, stm, at) == out.substr(at));
  }
  EXPECT_EQ(readFrom(e.ctx, stm, -(int64_t)out.size() + nameAt, SEEK_END), out.substr(nameAt));
  fz_seek(e.ctx, stm, nameAt - 4, SEEK_SET);
  EXPECT_EQ(readFrom(e.ctx, stm, 4, SEEK_CUR), out.substr(nameAt));
}

// ---------------------------------------------------------------------------------------
// Opening files.

using CryptAlias = CryptFiles;

TEST_F(CryptAlias, RenamedHandlerOpensAndDecryptsLikeStandard) {
  Engine e;
  for (const Method *m : kMethods) {
    SCOPED_TRACE(m->name);
    std::string original = encrypted(*m, "usr", "own");
    EXPECT_EQ(kxt::run({"qpdf", "--password=usr", "--check", original}).status, 0);
    std::string renamed = renamedInPlace(original, "/WystanEnc");

    Opened standard, alias;
    open(standard, e.ctx, original);
    open(alias, e.ctx, renamed);
    ASSERT_TRUE(standard.doc) << standard.error;
    ASSERT_TRUE(alias.doc) << alias.error;
    EXPECT_FALSE(kx::pdf_opened_with_alias(standard.doc));
    EXPECT_TRUE(kx::pdf_opened_with_alias(alias.doc));
    // Every offset of the file stayed valid: nothing had to be rebuilt.
    EXPECT_FALSE(pdf_was_repaired(e.ctx, alias.doc));

    EXPECT_TRUE(pdf_needs_password(e.ctx, alias.doc));
    EXPECT_FALSE(pdf_authenticate_password(e.ctx, alias.doc, "wrong"));
    EXPECT_TRUE(pdf_authenticate_password(e.ctx, alias.doc, "usr"));
    ASSERT_TRUE(pdf_authenticate_password(e.ctx, standard.doc, "usr"));
    EXPECT_EQ(pageContents(e.ctx, alias.doc), kSecretText);
    EXPECT_EQ(pageContents(e.ctx, alias.doc), pageContents(e.ctx, standard.doc));
    EXPECT_EQ(infoTitle(e.ctx, alias.doc), kTitle);
    EXPECT_EQ(kx::pdf_password_kind(e.ctx, alias.doc, "own"), 1);
    EXPECT_EQ(kx::pdf_password_kind(e.ctx, alias.doc, "usr"), 0);
    EXPECT_EQ(kx::pdf_password_kind(e.ctx, alias.doc, "x"), -1);
  }
}

TEST_F(CryptAlias, LayoutsOfTheFilterEntry) {
  struct Case {
    std::string filter;
    std::string error;         // empty: opens through the alias
    std::string extraObject;   // stored under the number written for "@"
  };
  const Case cases[] = {
      {"/Filter /WystanEnc", "", ""},
      {"/Filter/WystanEnc", "", ""},
      {"/Filter\r\n  /WystanEnc", "", ""},
      {"/Filter % named /WystanEnc below\n /WystanEnc", "", ""},
      {"/Filter /WYSTANENC", "unknown encryption handler: 'WYSTANENC'", ""},
      {"/Filter /wystanEnc", "unknown encryption handler: 'wystanEnc'", ""},
      {"/Filter /WystanEncX", "unknown encryption handler: 'WystanEncX'", ""},
      {"/Filter (WystanEnc)", "unspecified encryption handler", ""},
      {"/Filter (Standard)", "unspecified encryption handler", ""},
      {"/Filter [/WystanEnc]", "unspecified encryption handler", ""},
      // Not presented: the name is not written after the key (a known limitation).
      {"/Filter @ 0 R", "unknown encryption handler: 'WystanEnc'", "/WystanEnc"},
      // The engine resolves a reference to a name.
      {"/Filter @ 0 R", "", "/Standard"},
  };
  Engine e;
  std::string original = encrypted(kAes256, "usr", "own");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter + " " + c.extraObject);
    std::string file = withEncryptDict(original, c.filter, c.extraObject);
    Opened o, engine;
    open(o, e.ctx, file);
    if (c.error.empty()) {
      ASSERT_TRUE(o.doc) << o.error;
      EXPECT_EQ(kx::pdf_opened_with_alias(o.doc), c.extraObject.empty());
      ASSERT_TRUE(pdf_authenticate_password(e.ctx, o.doc, "usr"));
      EXPECT_EQ(pageContents(e.ctx, o.doc), kSecretText);
      continue;
    }
    EXPECT_FALSE(o.doc);
    EXPECT_EQ(o.error, c.error);
    open(engine, e.ctx, file, true);
    EXPECT_EQ(o.error, engine.error);
  }
  // The same failures with the handler renamed inside the original bytes.
  for (const char *name : {"/WYSTANENC", "/wystanEnc"}) {
    Opened o;
    open(o, e.ctx, renamedInPlace(original, name));
    EXPECT_FALSE(o.doc);
    EXPECT_EQ(o.error, std::string("unknown encryption handler: '") + (name + 1) + "'");
  }
}

TEST_F(CryptAlias, OtherFailuresAreTheEnginesOwn) {
  Engine e;
  std::string garbage;
  for (int i = 0; i < 3000; i++) garbage += (char)((i * 7919 + 13) % 251);
  const std::pair<const char *, std::string> files[] = {
      {"garbage.pdf", garbage},
      {"empty.pdf", ""},
      {"text.pdf", "not a PDF at all, though it says /Filter /WystanEnc\n"},
      {"header.pdf", "%PDF-1.7\n" + garbage},
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.first);
    kxt::writeFile(path(f.first), f.second);
    Opened o, engine;
    e.take();
    open(o, e.ctx, path(f.first));
    std::vector<std::string> ours = e.take();
    open(engine, e.ctx, path(f.first), true);
    EXPECT_FALSE(o.doc);
    EXPECT_FALSE(engine.error.empty());
    EXPECT_EQ(o.error, engine.error);
    // One open only: the engine said exactly what it says when it opens the file itself.
    EXPECT_EQ(ours, e.take());
  }
  Opened missing;
  open(missing, e.ctx, path("no-such-file.pdf"));
  EXPECT_FALSE(missing.doc);
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos) << missing.error;
}

TEST_F(CryptAlias, PlainAndStandardFilesOpenDirectly) {
  Engine e;
  for (const std::string &file : {plain(), encrypted(kAes128, "", "own")}) {
    Opened o;
    open(o, e.ctx, file);
    ASSERT_TRUE(o.doc) << o.error;
    EXPECT_FALSE(kx::pdf_opened_with_alias(o.doc));
    EXPECT_EQ(pageContents(e.ctx, o.doc), kSecretText);
  }
}

// ---------------------------------------------------------------------------------------
// Password kind.

using CryptPasswordKind = CryptFiles;

TEST_F(CryptPasswordKind, UnencryptedDocumentsHaveNoKind) {
  Engine e;
  Opened o;
  open(o, e.ctx, plain());
  ASSERT_TRUE(o.doc) << o.error;
  for (const char *text : {"", "x", "own"}) EXPECT_EQ(kx::pdf_password_kind(e.ctx, o.doc, text), -2) << text;
  EXPECT_EQ(kx::pdf_password_kind(e.ctx, o.doc, nullptr), -2);
}

TEST_F(CryptPasswordKind, OwnerBeforeUserAcrossMethods) {
  struct Case {
    const char *user, *owner;
    std::vector<std::pair<const char *, int>> kinds;   // text -> kind
    bool onlyRevision5and6;
  };
  const Case cases[] = {
      {"usr", "own", {{"own", 1}, {"usr", 0}, {"", -1}, {"x", -1}, {"USR", -1}, {"ownx", -1}}, false},
      {"", "", {{"", 1}, {"x", -1}}, false},
      {"", "own", {{"", 0}, {"own", 1}, {"x", -1}}, false},
      {"same", "same", {{"same", 1}, {"", -1}}, false},
      // An empty owner password. Up to revision 4 the owner key is then made from the user
      // password, which is therefore also the owner password; from revision 5 the owner
      // password really is the empty text.
      {"usr", "", {{"usr", 1}, {"", -1}}, false},
  };
  Engine e;
  for (const Method *m : kMethods) {
    bool r56 = m == &kAes256 || m == &kAes256R5;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(m->name) + " user '" + c.user + "' owner '" + c.owner + "'");
      Opened o;
      open(o, e.ctx, encrypted(*m, c.user, c.owner));
      ASSERT_TRUE(o.doc) << o.error;
      std::vector<std::pair<const char *, int>> kinds = c.kinds;
      if (r56 && *c.user && !*c.owner) kinds = {{"usr", 0}, {"", 1}, {"x", -1}};
      for (const auto &k : kinds) EXPECT_EQ(kx::pdf_password_kind(e.ctx, o.doc, k.first), k.second) << k.first;
      if (!*c.user && !*c.owner) {
        EXPECT_EQ(kx::pdf_password_kind(e.ctx, o.doc, nullptr), 1);
      }
    }
  }
}

TEST_F(CryptPasswordKind, DocumentStaysReadable) {
  Engine e;
  for (const Method *m : kMethods) {
    SCOPED_TRACE(m->name);
    Opened o;
    open(o, e.ctx, encrypted(*m, "usr", "own"));
    ASSERT_TRUE(o.doc) << o.error;
    ASSERT_TRUE(pdf_authenticate_password(e.ctx, o.doc, "usr"));
    // A text that is neither password leaves the key of the earlier authentication.
    EXPECT_EQ(kx::pdf_password_kind(e.ctx, o.doc, "wrong"), -1);
    EXPECT_EQ(pageContents(e.ctx, o.doc), kSecretText);
    EXPECT_EQ(kx::pdf_password_kind(e.ctx, o.doc, "own"), 1);
    EXPECT_EQ(pageContents(e.ctx, o.doc), kSecretText);
    EXPECT_EQ(kx::pdf_password_kind(e.ctx, o.doc, ""), -1);
    EXPECT_EQ(pageContents(e.ctx, o.doc), kSecretText);
  }
  // The empty owner password of revisions 5 and 6, which the engine itself refuses.
  for (const Method *m : {&kAes256, &kAes256R5}) {
    SCOPED_TRACE(m->name);
    Opened o;
    open(o, e.ctx, encrypted(*m, "usr", ""));
    ASSERT_TRUE(o.doc) << o.error;
    EXPECT_EQ(kx::pdf_password_kind(e.ctx, o.doc, ""), 1);
    EXPECT_EQ(pageContents(e.ctx, o.doc), kSecretText);
  }
}

}  // namespace
