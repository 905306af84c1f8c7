// The parameter envelope: frame, AES-128-ECB with PKCS#7 padding, Base64.
#include "Envelope.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>

#include "kx_process.h"

namespace {

// ---- AES tables, built at compile time from the field arithmetic of FIPS-197 ----------

constexpr uint8_t xtime(uint8_t b) { return (uint8_t)((b << 1) ^ ((b & 0x80) ? 0x1B : 0)); }

constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t rotl8(uint8_t b, int n) { return (uint8_t)((b << n) | (b >> (8 - n))); }
constexpr uint32_t rotr32(uint32_t w, int n) { return (w >> n) | (w << (32 - n)); }

struct AesTables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  // te[k][x]: the MixColumns column k of the S-box value of x, as a big-endian word;
  // td[k][x]: the InvMixColumns column k of the inverse S-box value of x.
  uint32_t te[4][256];
  uint32_t td[4][256];
  uint8_t rcon[10];
};

constexpr AesTables makeAesTables() {
  AesTables t{};
  // Powers and logarithms over the generator 3 give the multiplicative inverses.
  uint8_t power[256] = {};
  uint8_t logarithm[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    logarithm[x] = (uint8_t)i;
    x = gfMul(x, 3);
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t inverse = i ? power[(255 - logarithm[i]) % 255] : 0;
    uint8_t s = (uint8_t)(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^ rotl8(inverse, 3) ^
                          rotl8(inverse, 4) ^ 0x63);
    t.sbox[i] = s;
    t.invSbox[s] = (uint8_t)i;
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.sbox[i];
    uint32_t e = ((uint32_t)gfMul(s, 2) << 24) | ((uint32_t)s << 16) | ((uint32_t)s << 8) |
                 gfMul(s, 3);
    uint8_t v = t.invSbox[i];
    uint32_t d = ((uint32_t)gfMul(v, 14) << 24) | ((uint32_t)gfMul(v, 9) << 16) |
                 ((uint32_t)gfMul(v, 13) << 8) | gfMul(v, 11);
    for (int k = 0; k < 4; ++k) {
      t.te[k][i] = k ? rotr32(e, 8 * k) : e;
      t.td[k][i] = k ? rotr32(d, 8 * k) : d;
    }
  }
  uint8_t r = 1;
  for (int i = 0; i < 10; ++i) {
    t.rcon[i] = r;
    r = xtime(r);
  }
  return t;
}

constexpr AesTables kAes = makeAesTables();
static_assert(kAes.sbox[0x00] == 0x63 && kAes.sbox[0x53] == 0xED && kAes.sbox[0xFF] == 0x16,
              "S-box");
static_assert(kAes.invSbox[0x63] == 0x00 && kAes.te[0][0] == 0xC66363A5u, "cipher tables");
static_assert(kAes.rcon[9] == 0x36, "round constants");

uint32_t loadBig(const unsigned char *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void storeBig(unsigned char *p, uint32_t w) {
  p[0] = (unsigned char)(w >> 24);
  p[1] = (unsigned char)(w >> 16);
  p[2] = (unsigned char)(w >> 8);
  p[3] = (unsigned char)w;
}

uint32_t subWord(uint32_t w) {
  return ((uint32_t)kAes.sbox[w >> 24] << 24) | ((uint32_t)kAes.sbox[(w >> 16) & 0xFF] << 16) |
         ((uint32_t)kAes.sbox[(w >> 8) & 0xFF] << 8) | kAes.sbox[w & 0xFF];
}

int usableRounds(const AesContext &ctx) {
  // Room for 15 round keys: never walk beyond it whatever the field says.
  return (ctx.rounds >= 1 && ctx.rounds <= 14) ? ctx.rounds : 10;
}

// ---- Memory ---------------------------------------------------------------------------

[[noreturn]] void allocationFailed(const char *message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
  std::exit(1);
}

// The allocation rules of CheckedCalloc without the zero fill.
void *checkedMalloc(std::ptrdiff_t size) {
  if (size < 0) allocationFailed("Invalid memory allocation size\n");
  if (size == 0) return nullptr;
  void *p = std::malloc((size_t)size);
  if (!p) allocationFailed("Out of memory\n");
  return p;
}

// ---- Key setting ----------------------------------------------------------------------

const std::ptrdiff_t kKeyBytes = 16;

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
    i += (c >= 0x81 && c <= 0xFE && i + 1 < s.size()) ? 2 : 1;
  }
  return std::string::npos;
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c) {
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
  for (char &c : letters) c = (char)('A' + draw() % 26);
  // The value is formatted as a C text: it ends at a zero byte.
  std::string frame(letters, 10);
  frame += '^';
  frame += value.c_str();
  frame += '^';
  frame.append(letters + 10, 10);
  return frame;
}

std::string EnvelopeEncode(const std::string &text) {
  char *wire = EncryptString(text.c_str());
  if (!wire) return std::string();
  std::string result(wire);
  std::free(wire);
  return result;
}

std::string EnvelopeDecode(const std::string &text) {
  char *plain = DecryptString(text.c_str());
  if (!plain) return std::string();
  // Taken as a C text: the reply ends at its first zero byte.
  std::string s(plain);
  std::free(plain);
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
  if (length > PTRDIFF_MAX - 16) allocationFailed("Out of memory\n");
  unsigned char *out = (unsigned char *)checkedMalloc(length + 16);
  AesContext ctx;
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

int AesContext::Init(int dir, const unsigned char *key) {
  state = 1;
  mode = 0;
  if (dir != 0 && dir != 1) return AES_ERR_DIRECTION;
  direction = dir;
  std::memset(iv, 0, sizeof iv);
  rounds = 10;
  unsigned char envelopeKey[16];
  if (!key) {
    if (!envelopeKeyBytes(envelopeKey)) return AES_ERR_NOT_INITIALISED;
    key = envelopeKey;
  }
  ExpandKey(key);
  volatile unsigned char *wipeKey = envelopeKey;
  for (int i = 0; i < 16; ++i) wipeKey[i] = 0;
  if (dir == 1) InvertKeyForDecrypt();
  state = 0;
  return AES_OK;
}

void AesContext::ExpandKey(const unsigned char *key) {
  for (int i = 0; i < 4; ++i) roundKeys[i] = loadBig(key + 4 * i);
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = roundKeys[i - 1];
    if (i % 4 == 0) temp = subWord(rotr32(temp, 24)) ^ ((uint32_t)kAes.rcon[i / 4 - 1] << 24);
    roundKeys[i] = roundKeys[i - 4] ^ temp;
  }
}

void AesContext::InvertKeyForDecrypt() {
  // InvMixColumns of a word: the decryption tables undo the S-box they include.
  for (int i = 4; i < 40; ++i) {
    uint32_t w = roundKeys[i];
    roundKeys[i] = kAes.td[0][kAes.sbox[w >> 24]] ^ kAes.td[1][kAes.sbox[(w >> 16) & 0xFF]] ^
                   kAes.td[2][kAes.sbox[(w >> 8) & 0xFF]] ^ kAes.td[3][kAes.sbox[w & 0xFF]];
  }
}

std::ptrdiff_t AesContext::PadEncrypt(const unsigned char *input, std::ptrdiff_t length,
                                      unsigned char *output) {
  if (state != 0 || direction != 0) return AES_ERR_NOT_INITIALISED;
  if (!input || length <= 0) return 0;
  std::ptrdiff_t blocks = length / 16;
  for (std::ptrdiff_t b = 0; b < blocks; ++b) AesEncryptBlock(*this, input + 16 * b, output + 16 * b);
  unsigned char last[16];
  std::ptrdiff_t rest = length - 16 * blocks;
  std::memcpy(last, input + 16 * blocks, (size_t)rest);
  std::memset(last + rest, (int)(16 - rest), (size_t)(16 - rest));
  AesEncryptBlock(*this, last, output + 16 * blocks);
  return 16 * (blocks + 1);
}

std::ptrdiff_t AesContext::PadDecrypt(const unsigned char *input, std::ptrdiff_t length,
                                      unsigned char *output) {
  if (state != 0) return AES_ERR_NOT_INITIALISED;
  if (direction == 0) return AES_ERR_ENCRYPT_CONTEXT;
  if (!input || length <= 0) return 0;
  if (length % 16 != 0) return AES_ERR_CORRUPTED;
  std::ptrdiff_t blocks = length / 16;
  for (std::ptrdiff_t b = 0; b + 1 < blocks; ++b)
    AesDecryptBlock(*this, input + 16 * b, output + 16 * b);
  unsigned char last[16];
  AesDecryptBlock(*this, input + 16 * (blocks - 1), last);
  int pad = last[15];
  if (pad < 1 || pad > 16) return AES_ERR_CORRUPTED;
  for (int i = 16 - pad; i < 16; ++i) {
    if (last[i] != pad) return AES_ERR_CORRUPTED;
  }
  std::memcpy(output + 16 * (blocks - 1), last, (size_t)(16 - pad));
  return length - pad;
}

void AesEncryptBlock(const AesContext &ctx, const unsigned char *in, unsigned char *out) {
  const int nr = usableRounds(ctx);
  const uint32_t *rk = ctx.roundKeys;
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; ++c) s[c] = loadBig(in + 4 * c) ^ rk[c];
  for (int r = 1; r < nr; ++r) {
    for (int c = 0; c < 4; ++c) {
      t[c] = kAes.te[0][s[c] >> 24] ^ kAes.te[1][(s[(c + 1) & 3] >> 16) & 0xFF] ^
             kAes.te[2][(s[(c + 2) & 3] >> 8) & 0xFF] ^ kAes.te[3][s[(c + 3) & 3] & 0xFF] ^
             rk[4 * r + c];
    }
    for (int c = 0; c < 4; ++c) s[c] = t[c];
  }
  for (int c = 0; c < 4; ++c) {
    uint32_t w = ((uint32_t)kAes.sbox[s[c] >> 24] << 24) |
                 ((uint32_t)kAes.sbox[(s[(c + 1) & 3] >> 16) & 0xFF] << 16) |
                 ((uint32_t)kAes.sbox[(s[(c + 2) & 3] >> 8) & 0xFF] << 8) |
                 kAes.sbox[s[(c + 3) & 3] & 0xFF];
    storeBig(out + 4 * c, w ^ rk[4 * nr + c]);
  }
}

void AesDecryptBlock(const AesContext &ctx, const unsigned char *in, unsigned char *out) {
  const int nr = usableRounds(ctx);
  const uint32_t *rk = ctx.roundKeys;
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; ++c) s[c] = loadBig(in + 4 * c) ^ rk[4 * nr + c];
  for (int r = nr - 1; r >= 1; --r) {
    for (int c = 0; c < 4; ++c) {
      t[c] = kAes.td[0][s[c] >> 24] ^ kAes.td[1][(s[(c + 3) & 3] >> 16) & 0xFF] ^
             kAes.td[2][(s[(c + 2) & 3] >> 8) & 0xFF] ^ kAes.td[3][s[(c + 1) & 3] & 0xFF] ^
             rk[4 * r + c];
    }
    for (int c = 0; c < 4; ++c) s[c] = t[c];
  }
  for (int c = 0; c < 4; ++c) {
    uint32_t w = ((uint32_t)kAes.invSbox[s[c] >> 24] << 24) |
                 ((uint32_t)kAes.invSbox[(s[(c + 3) & 3] >> 16) & 0xFF] << 16) |
                 ((uint32_t)kAes.invSbox[(s[(c + 2) & 3] >> 8) & 0xFF] << 8) |
                 kAes.invSbox[s[(c + 1) & 3] & 0xFF];
    storeBig(out + 4 * c, w ^ rk[c]);
  }
}
