// Opening documents whose encryption dictionary names the alias handler "WystanEnc",
// and telling which of a document's passwords a text is.
#include <cstring>

#include "docext.h"
#include "load/load.h"

namespace kx {

namespace alias {
fz_stream *open_alias_stream(fz_context *ctx, fz_stream *file, int *places);   // alias_stream.cpp
}

namespace {

// What the engine reports when the encryption dictionary names the alias handler.
const char ALIAS_FAILURE[] = "unknown encryption handler: 'WystanEnc'";

pdf_document *open_through_alias(fz_context *ctx, fz_stream *file, int code) {
  int places = 0;
  fz_stream *stm = alias::open_alias_stream(ctx, file, &places);
  pdf_document *doc = nullptr;
  fz_var(doc);
  fz_try(ctx) {
    // Nothing to present differently (the name is not written after the key, or the
    // dictionary sits in a compressed object stream): the engine would fail the same way.
    if (places == 0) ::fz_throw(ctx, code, "%s", ALIAS_FAILURE);
    doc = ::pdf_open_document_with_stream(ctx, stm);
  }
  fz_always(ctx)
    ::fz_drop_stream(ctx, stm);   // the document keeps its own reference
  fz_catch(ctx)
    ::fz_rethrow(ctx);
  return doc;
}

// The engine's opener from a stream prints the error of a failed open twice (it throws the
// caught error again after dropping the half-made document), its opener by path once. The
// system opens every file from a stream and prints what the opener by path prints: while
// it opens, an error message equal to the one printed just before it is left out.
struct error_filter {
  fz_error_cb *print;
  void *user;
  char last[256];
};

void print_error_once(void *user, const char *message) {
  error_filter *f = (error_filter *)user;
  if (std::strncmp(message, f->last, sizeof f->last - 1) == 0) {
    f->last[0] = 0;
    return;
  }
  std::strncpy(f->last, message, sizeof f->last - 1);
  f->last[sizeof f->last - 1] = 0;
  if (f->print) f->print(f->user, message);
}

pdf_document *open_from_stream(fz_context *ctx, fz_stream *file) {
  error_filter filter;
  filter.print = ::fz_error_callback(ctx, &filter.user);
  filter.last[0] = 0;
  ::fz_set_error_callback(ctx, print_error_once, &filter);
  pdf_document *doc = nullptr;
  fz_var(doc);
  fz_try(ctx)
    doc = ::pdf_open_document_with_stream(ctx, file);
  fz_always(ctx)
    ::fz_set_error_callback(ctx, filter.print, filter.user);
  fz_catch(ctx)
    ::fz_rethrow(ctx);
  return doc;
}

// A fresh side record for a document just opened, with its appearance hook: a record left
// behind at this address by a document dropped without its record is released first (its
// marks would otherwise apply to the new document). False when the record cannot be made.
bool start_side_record(fz_context *ctx, pdf_document *doc, bool alias, pdf_appearance_hook *hook) {
  release_doc_ext(ctx, doc);
  try {
    doc_ext &ext = get_doc_ext(doc);
    ext.opened_with_alias = alias;
    ext.appearance_hook = hook;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

pdf_document *open_pdf_file(fz_context *ctx, const char *path, pdf_appearance_hook *hook) {
  // The file is read through blocks kept in memory (file_input.cpp).
  fz_stream *file = open_file_cached(ctx, path);
  pdf_document *doc = nullptr;
  int code = 0;
  bool alias_failure = false;
  fz_var(doc);
  fz_var(code);
  fz_var(alias_failure);
  fz_try(ctx) {
    fz_try(ctx)
      doc = open_from_stream(ctx, file);
    fz_catch(ctx) {
      if (std::strcmp(::fz_caught_message(ctx), ALIAS_FAILURE) != 0) ::fz_rethrow(ctx);
      code = ::fz_caught(ctx);
      alias_failure = true;
    }
    if (alias_failure) doc = open_through_alias(ctx, file, code);
  }
  fz_always(ctx)
    ::fz_drop_stream(ctx, file);   // the document keeps its own reference
  fz_catch(ctx)
    ::fz_rethrow(ctx);
  if (!alias_failure) {
    if (!start_side_record(ctx, doc, false, hook)) {
      kx::pdf_drop_document(ctx, doc);
      ::fz_throw(ctx, FZ_ERROR_MEMORY, "cannot make the document's side record");
    }
    return doc;
  }

  if (!start_side_record(ctx, doc, true, hook)) {
    kx::pdf_drop_document(ctx, doc);
    ::fz_throw(ctx, FZ_ERROR_MEMORY, "cannot record the security handler alias");
  }
  return doc;
}

bool pdf_opened_with_alias(pdf_document *doc) {
  doc_ext *e = find_doc_ext(doc);
  return e && e->opened_with_alias;
}

// ---------------------------------------------------------------------------------------

namespace {

constexpr size_t MAX_R6_PASSWORD = 127;   // longer passwords are cut to 127 bytes

// The password hash of revisions 5 (SHA-256) and 6 (the iterated hash of PDF 2.0) over
// password, 8-byte salt and, for the owner password, the 48 bytes of /U.
void password_hash(int revision, const unsigned char *pw, size_t pwlen, const unsigned char *salt,
                   const unsigned char *udata, unsigned char out[32]) {
  size_t udlen = udata ? 48 : 0;
  unsigned char k[64];
  size_t klen = 32;
  fz_sha256 sha;
  ::fz_sha256_init(&sha);
  ::fz_sha256_update(&sha, pw, pwlen);
  ::fz_sha256_update(&sha, salt, 8);
  if (udata) ::fz_sha256_update(&sha, udata, udlen);
  ::fz_sha256_final(&sha, k);

  if (revision >= 6) {
    if (pwlen > MAX_R6_PASSWORD) pwlen = MAX_R6_PASSWORD;
    unsigned char k1[64 * (MAX_R6_PASSWORD + 64 + 48)];
    unsigned char e[sizeof k1];
    for (int round = 1;; round++) {
      size_t seq = pwlen + klen + udlen;
      for (int i = 0; i < 64; i++) {
        unsigned char *p = k1 + i * seq;
        std::memcpy(p, pw, pwlen);
        std::memcpy(p + pwlen, k, klen);
        if (udata) std::memcpy(p + pwlen + klen, udata, udlen);
      }
      size_t len = 64 * seq;   // a multiple of the AES block size
      fz_aes aes;
      unsigned char iv[16];
      ::fz_aes_setkey_enc(&aes, k, 128);
      std::memcpy(iv, k + 16, 16);
      ::fz_aes_crypt_cbc(&aes, FZ_AES_ENCRYPT, len, iv, k1, e);

      int sum = 0;
      for (int i = 0; i < 16; i++) sum += e[i];
      switch (sum % 3) {
        case 0: {
          fz_sha256 h;
          ::fz_sha256_init(&h);
          ::fz_sha256_update(&h, e, len);
          ::fz_sha256_final(&h, k);
          klen = 32;
          break;
        }
        case 1: {
          fz_sha384 h;
          ::fz_sha384_init(&h);
          ::fz_sha384_update(&h, e, len);
          ::fz_sha384_final(&h, k);
          klen = 48;
          break;
        }
        default: {
          fz_sha512 h;
          ::fz_sha512_init(&h);
          ::fz_sha512_update(&h, e, len);
          ::fz_sha512_final(&h, k);
          klen = 64;
          break;
        }
      }
      if (round >= 64 && e[len - 1] <= round - 32) break;
    }
  }
  std::memcpy(out, k, 32);
}

// The owner-password check of revisions 5 and 6 for the empty text. The engine refuses
// an empty owner password unless the user password is empty too (as Acrobat does), so
// for such files it never says that the empty text is the owner password.
bool empty_text_is_owner_password(fz_context *ctx, pdf_crypt *crypt) {
  if (::pdf_crypt_revision(ctx, crypt) < 5) return false;
  const unsigned char *o = ::pdf_crypt_owner_password(ctx, crypt);
  const unsigned char *u = ::pdf_crypt_user_password(ctx, crypt);
  if (!o || !u) return false;
  unsigned char hash[32];
  password_hash(::pdf_crypt_revision(ctx, crypt), (const unsigned char *)"", 0, o + 32, u, hash);
  return std::memcmp(hash, o, 32) == 0;
}

// pdf_authenticate_password's result bits.
constexpr int AUTH_USER = 2;
constexpr int AUTH_OWNER = 4;
constexpr size_t KEY_SIZE = 32;   // the security handler's key buffer

}  // namespace

// The engine's authentication runs both password checks (user first, then owner) and
// reports them as bits; the owner bit decides first, so a text that is both passwords is
// the owner password. The text goes through the engine's own conversion (PDFDocEncoding
// up to revision 4, SASLprep from revision 5), exactly as when the document was opened,
// so a password that opened the document is classified the same way.
//
// Each check recomputes the document's key from the text it tries. When the text is
// neither password, the key the document had before the call is put back, so a document
// that was authenticated stays readable; after a 0 or 1 the key is the one of the text.
int pdf_password_kind(fz_context *ctx, pdf_document *doc, const char *password) {
  if (!doc || !doc->crypt) return -2;
  const char *text = password ? password : "";

  unsigned char *key = ::pdf_crypt_key(ctx, doc->crypt);
  unsigned char saved[KEY_SIZE];
  std::memcpy(saved, key, KEY_SIZE);

  int auth = ::pdf_authenticate_password(ctx, doc, text);
  int kind = (auth & AUTH_OWNER) ? 1 : (auth & AUTH_USER) ? 0 : -1;
  // When the engine found the empty owner password it also left the right key behind.
  if (kind != 1 && *text == 0 && empty_text_is_owner_password(ctx, doc->crypt)) kind = 1;
  if (kind == -1) std::memcpy(key, saved, KEY_SIZE);
  return kind;
}

}  // namespace kx
