// libFuzzer target: the parameter envelope's decoding. The input is taken as a reply body
// (Base64 of AES-128-ECB cipher text of a frame), as raw cipher bytes, and as a value to
// send; the decoders run on it and the encoders' output must decode back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Envelope.h"
#include "fuzz_check.h"

namespace {

bool has_byte_from(const std::string &s, unsigned char lowest) {
  for (unsigned char c : s)
    if (c >= lowest) return true;
  return false;
}

void decode_reply(const std::string &body) {
  std::string text = EnvelopeDecode(body);
  // Ten letters, "^" and the text, then at least one padding byte, all in Base64.
  if (!text.empty())
    kxf::check(text.size() + 12 <= body.size(), "fuzz_envelope: a decoded reply longer than its body allows");

  // The decoder's buffer is sized from the text alone.
  int error = 0;
  std::ptrdiff_t count = 0;
  unsigned char *bytes = Base64DecodeAlloc(body.c_str(), &count, &error);
  kxf::check((bytes == nullptr) == (error != 0), "fuzz_envelope: Base64 error and result disagree");
  kxf::check(count >= 0 && count <= 3 * (std::ptrdiff_t)(strlen(body.c_str()) / 4) + 2,
             "fuzz_envelope: Base64 wrote more than its buffer");
  std::free(bytes);
}

void decrypt_raw(const uint8_t *data, size_t size) {
  std::ptrdiff_t plain = 0;
  unsigned char *out = DecryptBuffer(data, (std::ptrdiff_t)size, &plain);
  if (plain >= 0) {
    kxf::check(size == 0 || (size % 16 == 0 && plain < (std::ptrdiff_t)size && plain + 16 >= (std::ptrdiff_t)size),
               "fuzz_envelope: a plain length the cipher length does not allow");
  } else {
    kxf::check(plain == AES_ERR_CORRUPTED, "fuzz_envelope: an unexpected decryption result");
  }
  std::free(out);
}

void round_trips(const uint8_t *data, size_t size) {
  // Bytes through the cipher and back.
  std::ptrdiff_t cipherLength = 0;
  unsigned char *cipher = EncryptBuffer(data, (std::ptrdiff_t)size, &cipherLength);
  kxf::check(cipher != nullptr, "fuzz_envelope: no cipher text");
  if (size > 0) {
    kxf::check(cipherLength == 16 * ((std::ptrdiff_t)size / 16 + 1), "fuzz_envelope: wrong cipher length");
    std::ptrdiff_t plainLength = 0;
    unsigned char *plain = DecryptBuffer(cipher, cipherLength, &plainLength);
    kxf::check(plainLength == (std::ptrdiff_t)size && std::memcmp(plain, data, size) == 0,
               "fuzz_envelope: the cipher does not decrypt to its input");
    std::free(plain);
  }

  // Bytes through Base64 and back.
  char *wire = Base64Encode(data, (std::ptrdiff_t)size);
  int error = 0;
  std::ptrdiff_t count = 0;
  unsigned char *back = Base64DecodeAlloc(wire, &count, &error);
  kxf::check(error == 0 && count == (std::ptrdiff_t)size && (size == 0 || std::memcmp(back, data, size) == 0),
             "fuzz_envelope: Base64 does not decode to its input");
  std::free(back);
  std::free(wire);
  std::free(cipher);

  // A value as the reader sends it comes back from the server's frame unchanged when it
  // holds no "^" and no double-byte character (whose trail byte could hide the frame's).
  std::string value(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  std::string wrapped = EnvelopeEncode(EnvelopeWrap(value));
  std::string decoded = EnvelopeDecode(wrapped);
  if (value.find('^') == std::string::npos && !has_byte_from(value, 0x81))
    kxf::check(decoded == value, "fuzz_envelope: a wrapped value does not come back");
  else
    kxf::check(value.compare(0, decoded.size(), decoded) == 0,
               "fuzz_envelope: a wrapped value comes back as other than a part of it");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The key the tests and the test server share, so enveloped seeds decode.
  if (!EnvelopeLoadKey(KX_SOURCE_DIR "/Tarnwick/res/envelope.key")) kxf::fail("fuzz_envelope: no envelope key");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  decode_reply(std::string(reinterpret_cast<const char *>(data), size));
  decrypt_raw(data, size);
  round_trips(data, size);
  return 0;
}
