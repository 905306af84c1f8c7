// The parameter envelope: frame, AES-128-ECB with PKCS#7 padding, Base64.
#include "Envelope.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>

#include <openssl/evp.h>

#include "kx_process.h"

namespace {

// ---- Memory ---------------------------------------------------------------------------

[[noreturn]] void allocationFailed(const char *message) {
  // Ends the process with status 1 instead of returning, so callers of the allocators below get
  // either a block or, for size zero, null.
  std::fputs(message, stderr);
  std::fflush(stderr);
  std::exit(1);
}

// The allocation rules of CheckedCalloc without the zero fill.
void *checkedMalloc(std::ptrdiff_t size) {
  if (size < 0) allocationFailed("Invalid memory allocation size\n");
  // Zero gives null rather than a block, so callers copy into it only when the size is positive.
  if (size == 0) return nullptr;
  void *p = std::malloc((size_t)size);
  if (!p) allocationFailed("Out of memory\n");
  return p;
}

// ---- Key setting ----------------------------------------------------------------------

const std::ptrdiff_t kKeyBytes = 16;

// The process's one key text, guarded by lock: every writer below stores either nothing or a text
// of at least kKeyBytes bytes, of which only the first 16 are the key.
struct KeySetting {
  std::mutex lock;
  std::string text;
  bool settled = false;  // set or loaded explicitly, or the file beside the program tried
};

KeySetting &keySetting() {
  static KeySetting setting;
  return setting;
}

bool readKeyLine(const std::string &path, std::string *line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string first;
  if (!std::getline(in, first)) return false;
  while (!first.empty() && (first.back() == '\r' || first.back() == '\n')) first.pop_back();
  // The first line, stripped of trailing carriage returns, must hold at least 16 bytes; a shorter
  // one leaves line untouched and gives false.
  if ((std::ptrdiff_t)first.size() < kKeyBytes) return false;
  *line = first;
  return true;
}

void wipe(std::string &s) {
  volatile char *p = s.empty() ? nullptr : &s[0];
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Copies the AES key (the key text's first 16 bytes) into key; false when there is none.
bool envelopeKeyBytes(unsigned char *key) {
  KeySetting &k = keySetting();
  std::lock_guard<std::mutex> guard(k.lock);
  // The file beside the program is tried once, at the first need of a key, and only if no key was
  // set or loaded before; a missing or short file leaves no key.
  if (!k.settled) {
    k.settled = true;
    std::string line;
    if (readKeyLine(kxp::program_dir() + "/envelope.key", &line)) k.text.swap(line);
    wipe(line);
  }
  if ((std::ptrdiff_t)k.text.size() < kKeyBytes) return false;
  if (key) std::memcpy(key, k.text.data(), (size_t)kKeyBytes);
  return true;
}

// The first "^" of the text, read as CP949: a lead byte 0x81-0xFE takes the next byte as
// its trail byte, which is therefore never a "^" of its own.
size_t findCaret(const std::string &s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    if (c == '^') return i;
    // For the bytes B0 5E 5E the lead byte 0xB0 takes the first 5E as its trail, so the caret is
    // found at index 2; a lead byte at the very end counts alone.
    i += (c >= 0x81 && c <= 0xFE && i + 1 < s.size()) ? 2 : 1;
  }
  return std::string::npos;
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c) {
  // -1 for any other byte, spaces and line feeds included, which Base64Decode reports as error 2.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// ---- Key setting ------------------------------------------------------------------------

bool EnvelopeLoadKey(const std::string &path) {
  std::string line;
  // An unreadable or short file fails before the lock is taken, leaving the current key in place.
  if (!readKeyLine(path, &line)) return false;
  KeySetting &k = keySetting();
  std::lock_guard<std::mutex> guard(k.lock);
  wipe(k.text);
  k.text.swap(line);
  k.settled = true;
  return true;
}

void EnvelopeSetKey(const std::string &keyText) {
  KeySetting &k = keySetting();
  std::lock_guard<std::mutex> guard(k.lock);
  wipe(k.text);
  // A text under 16 bytes leaves no key, and because settled is set the file beside the program is
  // not tried afterwards.
  if ((std::ptrdiff_t)keyText.size() >= kKeyBytes) k.text = keyText;
  k.settled = true;
}

bool EnvelopeHasKey() { return envelopeKeyBytes(nullptr); }

// ---- Text level -------------------------------------------------------------------------

std::string EnvelopeWrap(const std::string &value) {
  // Reseeded from the time in whole seconds on every call: wraps within one second draw
  // the same letters.
  std::mt19937 draw((std::mt19937::result_type)std::time(nullptr));
  char letters[20];
  // For "hello" the frame is ten letters, "^hello^" and ten more letters, 27 bytes; EnvelopeDecode
  // drops the first eleven and everything from the second caret on.
  for (char &c : letters) c = (char)('A' + draw() % 26);
  // The value is formatted as a C text: it ends at a zero byte.
  std::string frame(letters, 10);
  frame += '^';
  frame += value.c_str();
  frame += '^';
  frame.append(letters + 10, 10);
  return frame;
}

namespace {

// The C text of a heap block (empty for none), the block freed.
std::string takeText(char *block) {
  if (!block) return std::string();
  std::string text(block);
  std::free(block);
  return text;
}

}  // namespace

// Empty when EncryptString gives null, and also for an empty text, which encrypts to no bytes at
// all.
std::string EnvelopeEncode(const std::string &text) { return takeText(EncryptString(text.c_str())); }

std::string EnvelopeDecode(const std::string &text) {
  // Taken as a C text: the reply ends at its first zero byte.
  std::string s = takeText(DecryptString(text.c_str()));
  // Eleven bytes or fewer hold no value, nor does a text without a second caret; for
  // "ABCDEFGHIJ^hello^KLMNOPQRST" the result is "hello".
  if (s.size() <= 11) return std::string();
  s.erase(0, 11);  // ten letters and "^", unread
  size_t caret = findCaret(s);
  if (caret == std::string::npos) return std::string();
  s.resize(caret);
  return s;
}

// ---- Heap-block level -------------------------------------------------------------------

void *CheckedCalloc(std::ptrdiff_t size) {
  if (size < 0) allocationFailed("Invalid memory allocation size\n");
  if (size == 0) return nullptr;
  void *p = std::calloc((size_t)size, 1);
  if (!p) allocationFailed("Out of memory\n");
  return p;
}

char *EncryptString(const char *text) {
  if (!text) return nullptr;
  std::ptrdiff_t length = (std::ptrdiff_t)std::strlen(text);
  // With length 0 the copy is null; given a ready context, PadEncrypt returns 0 for it and
  // Base64Encode makes the empty text.
  unsigned char *copy = (unsigned char *)checkedMalloc(length);
  if (length > 0) std::memcpy(copy, text, (size_t)length);
  std::ptrdiff_t cipherLength = 0;
  unsigned char *cipher = EncryptBuffer(copy, length, &cipherLength);
  std::free(copy);
  if (!cipher) return nullptr;
  char *wire = Base64Encode(cipher, cipherLength);
  std::free(cipher);
  return wire;
}

char *DecryptString(const char *text) {
  if (!text) return nullptr;
  std::ptrdiff_t count = 0;
  int error = 0;
  unsigned char *cipher = Base64DecodeAlloc(text, &count, &error);
  // Null on any Base64 error, a length that is not a multiple of four among them.
  if (!cipher) return nullptr;
  std::ptrdiff_t plainLength = 0;
  unsigned char *plain = DecryptBuffer(cipher, count, &plainLength);
  std::free(cipher);
  if (!plain) return nullptr;
  if (plainLength < 0) {
    std::free(plain);
    return nullptr;
  }
  // At least one padding byte was removed, so the zero fits in the block.
  plain[plainLength] = 0;
  return (char *)plain;
}

unsigned char *EncryptBuffer(const unsigned char *bytes, std::ptrdiff_t length,
                             std::ptrdiff_t *cipherLength) {
  std::ptrdiff_t local = 0;
  if (!cipherLength) cipherLength = &local;
  // length + 16 bytes hold every result, since PadEncrypt writes length rounded down to 16 plus
  // one full block.
  if (length > PTRDIFF_MAX - 16) allocationFailed("Out of memory\n");
  unsigned char *out = (unsigned char *)checkedMalloc(length + 16);
  AesContext ctx;
  // Direction 0 encrypts; when Init fails the block is freed and cipherLength holds Init's code
  // instead of a length.
  int rc = ctx.Init(0);
  if (rc != AES_OK) {
    std::free(out);
    *cipherLength = rc;
    return nullptr;
  }
  *cipherLength = ctx.PadEncrypt(bytes, length, out);
  return out;
}

unsigned char *DecryptBuffer(const unsigned char *bytes, std::ptrdiff_t length,
                             std::ptrdiff_t *plainLength) {
  std::ptrdiff_t local = 0;
  if (!plainLength) plainLength = &local;
  unsigned char *out = (unsigned char *)checkedMalloc(length);
  AesContext ctx;
  int rc = ctx.Init(1);
  *plainLength = rc != AES_OK ? rc : ctx.PadDecrypt(bytes, length, out);
  return out;
}

char *Base64Encode(const unsigned char *bytes, std::ptrdiff_t count) {
  if (count < 0) count = 0;
  // 4*count/3 + 10 covers the padded characters and the zero calloc leaves after them: 16 bytes
  // get 31, of which 24 are used.
  char *out = (char *)CheckedCalloc(4 * count / 3 + 10);
  std::ptrdiff_t n = 0;
  std::ptrdiff_t i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t q = ((uint32_t)bytes[i] << 16) | ((uint32_t)bytes[i + 1] << 8) | bytes[i + 2];
    out[n++] = kBase64Alphabet[(q >> 18) & 63];
    out[n++] = kBase64Alphabet[(q >> 12) & 63];
    out[n++] = kBase64Alphabet[(q >> 6) & 63];
    out[n++] = kBase64Alphabet[q & 63];
  }
  std::ptrdiff_t rest = count - i;
  // One leftover byte gives two characters and "==", two give three and "="; "Ma" encodes as
  // "TWE=".
  if (rest > 0) {
    uint32_t q = (uint32_t)bytes[i] << 16;
    if (rest == 2) q |= (uint32_t)bytes[i + 1] << 8;
    out[n++] = kBase64Alphabet[(q >> 18) & 63];
    out[n++] = kBase64Alphabet[(q >> 12) & 63];
    out[n++] = rest == 2 ? kBase64Alphabet[(q >> 6) & 63] : '=';
    out[n++] = '=';
  }
  return out;
}

// Stops at a zero byte, the first "=" or a byte outside the alphabet; error 1 marks a bad length
// or padding, error 2 a foreign byte.
std::ptrdiff_t Base64Decode(unsigned char *out, int *error, const char *text) {
  int local = 0;
  if (!error) error = &local;
  *error = 0;
  std::ptrdiff_t n = 0;
  if (!text) return 0;
  uint32_t quantum = 0;
  for (std::ptrdiff_t i = 0;; ++i) {
    unsigned char c = (unsigned char)text[i];
    int place = (int)(i % 4);
    if (c == 0) {
      if (place != 0) *error = 1;
      return n;
    }
    // In "TWE=" the "=" is at place 3 and 18 bits of 19, 22, 4 shifted by 10 and 2 give "Ma";
    // "TQ==" shifts 19, 16 by 4 to give "M".
    if (c == '=') {
      // The first padding character ends decoding; what follows it is not read.
      if (place < 2) {
        *error = 1;
      } else if (place == 2) {
        if (text[i + 1] != '=') {
          *error = 1;
        } else {
          out[n++] = (unsigned char)(quantum >> 4);
        }
      } else {
        out[n++] = (unsigned char)(quantum >> 10);
        out[n++] = (unsigned char)(quantum >> 2);
      }
      return n;
    }
    int v = base64Value(c);
    if (v < 0) {
      *error = 2;
      return n;
    }
    // quantum restarts with each group's first character; after the fourth it holds 24 bits,
    // written out as three bytes.
    quantum = place == 0 ? (uint32_t)v : (quantum << 6) | (uint32_t)v;
    if (place == 3) {
      out[n++] = (unsigned char)(quantum >> 16);
      out[n++] = (unsigned char)(quantum >> 8);
      out[n++] = (unsigned char)quantum;
    }
  }
}

unsigned char *Base64DecodeAlloc(const char *text, std::ptrdiff_t *count, int *error) {
  std::ptrdiff_t localCount = 0;
  int localError = 0;
  if (!count) count = &localCount;
  if (!error) error = &localError;
  *count = 0;
  *error = 0;
  if (!text) return nullptr;
  std::ptrdiff_t length = (std::ptrdiff_t)std::strlen(text);
  // Three bytes for each whole group of four, plus three for a partial one, bound what
  // Base64Decode writes.
  unsigned char *out = (unsigned char *)checkedMalloc(3 * (length / 4) + 3);
  std::ptrdiff_t n = Base64Decode(out, error, text);
  if (*error != 0) {
    std::free(out);
    return nullptr;
  }
  *count = n;
  return out;
}

// ---- AES-128 ----------------------------------------------------------------------------

namespace {

// libcrypto's AES-128-ECB without its padding, one context for a whole encryption or
// decryption: the envelope pads, and checks padding, itself so that it can give its own
// result codes.
class EcbCipher {
 public:
  EcbCipher(const unsigned char *key, bool encrypt) : c_(EVP_CIPHER_CTX_new()) {
    bool ok = c_ && EVP_CipherInit_ex(c_, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(c_, 0) == 1;
    if (!ok) failed();
  }
  ~EcbCipher() { EVP_CIPHER_CTX_free(c_); }
  EcbCipher(const EcbCipher &) = delete;
  EcbCipher &operator=(const EcbCipher &) = delete;

  // Runs whole 16-byte blocks through the cipher.
  void Blocks(const unsigned char *in, std::ptrdiff_t length, unsigned char *out) {
    // EVP takes int lengths: long inputs go in slices of whole blocks.
    const std::ptrdiff_t kSlice = (std::ptrdiff_t)1 << 30;
    for (std::ptrdiff_t done = 0; done < length;) {
      int n = (int)std::min(kSlice, length - done);
      int written = 0;
      if (EVP_CipherUpdate(c_, out + done, &written, in + done, n) != 1 || written != n) failed();
      done += n;
    }
  }

 private:
  // Only an allocation inside libcrypto can fail here.
  [[noreturn]] void failed() {
    EVP_CIPHER_CTX_free(c_);
    allocationFailed("Out of memory\n");
  }

  EVP_CIPHER_CTX *c_;
};

}  // namespace

int AesContext::Init(int dir, const unsigned char *k) {
  // state stays 1 until a key is in place, so PadEncrypt and PadDecrypt refuse a context whose
  // Init failed; dir 0 encrypts, 1 decrypts, and a null k takes the envelope key.
  state = 1;
  mode = 0;
  if (dir != 0 && dir != 1) return AES_ERR_DIRECTION;
  direction = dir;
  std::memset(iv, 0, sizeof iv);
  rounds = 10;
  if (k) {
    std::memcpy(key, k, sizeof key);
  } else if (!envelopeKeyBytes(key)) {
    return AES_ERR_NOT_INITIALISED;
  }
  state = 0;
  return AES_OK;
}

AesContext::~AesContext() {
  // The key is zeroed through a volatile pointer when the context ends, whichever key it held.
  volatile unsigned char *p = key;
  for (size_t i = 0; i < sizeof key; ++i) p[i] = 0;
}

std::ptrdiff_t AesContext::PadEncrypt(const unsigned char *input, std::ptrdiff_t length,
                                      unsigned char *output) {
  if (state != 0 || direction != 0) return AES_ERR_NOT_INITIALISED;
  if (!input || length <= 0) return 0;
  std::ptrdiff_t whole = length / 16 * 16;
  EcbCipher cipher(key, true);
  cipher.Blocks(input, whole, output);
  unsigned char last[16];
  std::ptrdiff_t rest = length - whole;
  std::memcpy(last, input + whole, (size_t)rest);
  // For 21 bytes: whole 16, rest 5, eleven bytes of 0x0B, and 32 returned; a multiple of 16 gets a
  // full block of sixteen 0x10 bytes.
  std::memset(last + rest, (int)(16 - rest), (size_t)(16 - rest));
  cipher.Blocks(last, 16, output + whole);
  return whole + 16;
}

std::ptrdiff_t AesContext::PadDecrypt(const unsigned char *input, std::ptrdiff_t length,
                                      unsigned char *output) {
  if (state != 0) return AES_ERR_NOT_INITIALISED;
  if (direction == 0) return AES_ERR_ENCRYPT_CONTEXT;
  if (!input || length <= 0) return 0;
  if (length % 16 != 0) return AES_ERR_CORRUPTED;
  std::ptrdiff_t before = length - 16;
  EcbCipher cipher(key, false);
  cipher.Blocks(input, before, output);
  unsigned char last[16];
  // The last block goes to a local buffer so its padding is checked before any of it reaches
  // output.
  cipher.Blocks(input + before, 16, last);
  int pad = last[15];
  if (pad < 1 || pad > 16) return AES_ERR_CORRUPTED;
  for (int i = 16 - pad; i < 16; ++i) {
    if (last[i] != pad) return AES_ERR_CORRUPTED;
  }
  // Only the plain part of the last block is copied: 32 bytes ending in eleven 0x0B bytes leave 21
  // in output, the length returned.
  std::memcpy(output + before, last, (size_t)(16 - pad));
  return length - pad;
}
