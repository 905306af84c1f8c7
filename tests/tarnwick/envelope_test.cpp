// The parameter envelope: AES-128 against FIPS-197 and OpenSSL, Base64 against RFC 4648
// and OpenSSL, the frame, the reply decoding, the key setting and the memory rules.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "Envelope.h"
#include "test_util.h"

namespace {

const std::string kKeyFile = std::string(KX_SOURCE_DIR) + "/Tarnwick/res/envelope.key";

std::string bytesOf(const std::vector<int> &v) {
  std::string s;
  for (int b : v) s += (char)b;
  return s;
}

std::string hexBytes(const std::string &hex) {
  std::string s;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) s += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
  return s;
}

// The AES key of the shipped setting: the first 16 bytes of the file's first line.
std::string shippedAesKey() { return kxt::readFile(kKeyFile).substr(0, 16); }

// ---- OpenSSL, the independent reference ------------------------------------------------

// AES-128-ECB through OpenSSL; pad selects PKCS#7. Sets *ok to OpenSSL's verdict.
std::string sslEcb(const std::string &key, const std::string &in, bool encrypt, bool pad,
                   bool *ok = nullptr) {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  std::string out(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  unsigned char *o = (unsigned char *)&out[0];
  bool good = EVP_CipherInit_ex(c, EVP_aes_128_ecb(), nullptr, (const unsigned char *)key.data(),
                                nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0) == 1 &&
              EVP_CipherUpdate(c, o, &n1, (const unsigned char *)in.data(), (int)in.size()) == 1 &&
              EVP_CipherFinal_ex(c, o + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(c);
  if (ok) *ok = good;
  out.resize(good ? (size_t)(n1 + n2) : 0);
  return out;
}

std::string sslBase64(const std::string &bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock((unsigned char *)&out[0], (const unsigned char *)bytes.data(),
                          (int)bytes.size());
  out.resize((size_t)n);
  return out;
}

// A reply as the server makes it: the frame through OpenSSL and Base64.
std::string serverReply(const std::string &frame) {
  return sslBase64(sslEcb(shippedAesKey(), frame, true, true));
}

// Takes a heap block of the envelope into a string and frees it.
std::string take(char *p) {
  std::string s = p ? p : "";
  std::free(p);
  return s;
}

std::string randomBytes(std::mt19937 &rng, size_t n, int lo = 0, int hi = 255) {
  std::uniform_int_distribution<int> byte(lo, hi);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (char)byte(rng);
  return s;
}

// Sets the death-test style for one test and puts the previous one back.
struct DeathStyle {
  explicit DeathStyle(const char *style) : saved(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, style);
  }
  ~DeathStyle() { GTEST_FLAG_SET(death_test_style, saved); }
  std::string saved;
};

class Envelope : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(EnvelopeLoadKey(kKeyFile)); }
};

// ---- AES --------------------------------------------------------------------------------

TEST(EnvelopeAes, Fips197AppendixC1) {
  const std::string key = hexBytes("000102030405060708090a0b0c0d0e0f");
  const std::string plain = hexBytes("00112233445566778899aabbccddeeff");
  const std::string cipher = hexBytes("69c4e0d86a7b0430d8cdb78070b4c55a");
  const unsigned char *k = (const unsigned char *)key.data();

  AesContext enc;
  ASSERT_EQ(enc.Init(0, k), 0);
  EXPECT_EQ(enc.state, 0);
  EXPECT_EQ(enc.mode, 0);
  EXPECT_EQ(enc.rounds, 10);
  // One whole block of input: its cipher block comes first, then the padding's block.
  unsigned char out[32];
  ASSERT_EQ(enc.PadEncrypt((const unsigned char *)plain.data(), 16, out), 32);
  EXPECT_EQ(std::string((char *)out, 16), cipher);

  AesContext dec;
  ASSERT_EQ(dec.Init(1, k), 0);
  EXPECT_EQ(dec.direction, 1);
  // The vector's cipher block, followed by the padding's block, decrypts to its plain block.
  const std::string padded = cipher + std::string((char *)out + 16, 16);
  unsigned char back[32];
  ASSERT_EQ(dec.PadDecrypt((const unsigned char *)padded.data(), 32, back), 16);
  EXPECT_EQ(std::string((char *)back, 16), plain);
}

TEST(EnvelopeAes, PaddedEcbMatchesOpenSslForRandomKeysAndLengths) {
  std::mt19937 rng(4109);
  for (int round = 0; round < 3; ++round) {
    for (size_t n = 0; n <= 100; ++n) {
      std::string key = randomBytes(rng, 16);
      std::string plain = randomBytes(rng, n);
      std::string expected = sslEcb(key, plain, true, true);
      ASSERT_EQ(expected.size(), 16 * (n / 16 + 1));

      AesContext enc;
      ASSERT_EQ(enc.Init(0, (const unsigned char *)key.data()), 0);
      std::vector<unsigned char> out(n + 16);
      std::ptrdiff_t len = enc.PadEncrypt((const unsigned char *)plain.data(), (std::ptrdiff_t)n,
                                          out.data());
      if (n == 0) {
        // No input: nothing is written.
        EXPECT_EQ(len, 0);
        continue;
      }
      ASSERT_EQ(len, (std::ptrdiff_t)expected.size()) << "length " << n;
      EXPECT_EQ(std::string((char *)out.data(), (size_t)len), expected) << "length " << n;

      AesContext dec;
      ASSERT_EQ(dec.Init(1, (const unsigned char *)key.data()), 0);
      std::vector<unsigned char> back(expected.size());
      std::ptrdiff_t plainLen = dec.PadDecrypt((const unsigned char *)expected.data(),
                                               (std::ptrdiff_t)expected.size(), back.data());
      ASSERT_EQ(plainLen, (std::ptrdiff_t)n);
      EXPECT_EQ(std::string((char *)back.data(), n), plain);
    }
  }
}

TEST(EnvelopeAes, ResultCodes) {
  const std::string key = "0123456789abcdef";
  const unsigned char *k = (const unsigned char *)key.data();
  unsigned char in[64] = {1, 2, 3};
  unsigned char out[64];

  for (int dir : {2, -1, 100}) {
    AesContext c;
    EXPECT_EQ(c.Init(dir, k), -2) << dir;
    EXPECT_EQ(c.state, 1) << dir;
    EXPECT_EQ(c.PadEncrypt(in, 16, out), -5);
    EXPECT_EQ(c.PadDecrypt(in, 16, out), -5);
  }
  AesContext fresh;
  EXPECT_EQ(fresh.state, 1);
  EXPECT_EQ(fresh.PadEncrypt(in, 16, out), -5);
  EXPECT_EQ(fresh.PadDecrypt(in, 16, out), -5);

  AesContext enc, dec;
  ASSERT_EQ(enc.Init(0, k), 0);
  ASSERT_EQ(dec.Init(1, k), 0);
  EXPECT_EQ(dec.PadEncrypt(in, 16, out), -5);
  EXPECT_EQ(enc.PadDecrypt(in, 16, out), -6);
  for (std::ptrdiff_t len : {1, 15, 17, 31, 33}) EXPECT_EQ(dec.PadDecrypt(in, len, out), -7) << len;
  // No input, or a length of 0 or less: 0 and nothing written.
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(enc.PadEncrypt(nullptr, 16, out), 0);
  EXPECT_EQ(enc.PadEncrypt(in, 0, out), 0);
  EXPECT_EQ(enc.PadEncrypt(in, -16, out), 0);
  EXPECT_EQ(dec.PadDecrypt(nullptr, 16, out), 0);
  EXPECT_EQ(dec.PadDecrypt(in, 0, out), 0);
  EXPECT_EQ(dec.PadDecrypt(in, -3, out), 0);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[63], 0xAA);

  // Last blocks whose padding is bad, encrypted raw; a good block before them.
  struct Pad {
    std::string last;
    std::ptrdiff_t result;
  } pads[] = {
      {std::string(15, 'x') + bytesOf({0}), -7},
      {std::string(15, 'x') + bytesOf({17}), -7},
      {std::string(15, 'x') + bytesOf({0xFF}), -7},
      {std::string(12, 'x') + bytesOf({4, 3, 4, 4}), -7},
      {bytesOf({15}) + std::string(15, (char)16), -7},
      {std::string(11, 'x') + bytesOf({5, 4, 4, 4, 4}), 16 + 12},
      {std::string(16, (char)16), 16},
      {std::string(15, 'x') + bytesOf({1}), 16 + 15},
  };
  for (const Pad &p : pads) {
    std::string cipher = sslEcb(key, std::string(16, 'g') + p.last, true, false);
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(dec.PadDecrypt((const unsigned char *)cipher.data(), 32, out), p.result);
    if (p.result > 0) {
      EXPECT_EQ(std::string((char *)out, (size_t)p.result),
                (std::string(16, 'g') + p.last).substr(0, (size_t)p.result));
    }
  }
}

// ---- Base64 -----------------------------------------------------------------------------

TEST(EnvelopeBase64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto &v : vectors) {
    EXPECT_EQ(take(Base64Encode((const unsigned char *)v.first.data(), (std::ptrdiff_t)v.first.size())),
              v.second);
    std::ptrdiff_t count = -1;
    int error = -1;
    unsigned char *bytes = Base64DecodeAlloc(v.second.c_str(), &count, &error);
    ASSERT_NE(bytes, nullptr) << v.second;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string((char *)bytes, (size_t)count), v.first);
    std::free(bytes);
  }
}

TEST(EnvelopeBase64, RandomBytesMatchOpenSsl) {
  std::mt19937 rng(4648);
  std::vector<std::string> inputs;
  std::string all;
  for (int b = 0; b < 256; ++b) all += (char)b;
  inputs.push_back(all);
  for (int round = 0; round < 3; ++round) {
    for (size_t n = 0; n <= 100; ++n) inputs.push_back(randomBytes(rng, n));
  }
  for (const std::string &in : inputs) {
    std::string text = take(Base64Encode((const unsigned char *)in.data(), (std::ptrdiff_t)in.size()));
    ASSERT_EQ(text, sslBase64(in)) << "length " << in.size();
    std::vector<unsigned char> out(3 * (text.size() / 4) + 3);
    int error = -1;
    std::ptrdiff_t n = Base64Decode(out.data(), &error, text.c_str());
    EXPECT_EQ(error, 0);
    ASSERT_EQ(n, (std::ptrdiff_t)in.size());
    EXPECT_EQ(std::string((char *)out.data(), (size_t)n), in);
  }
}

TEST(EnvelopeBase64, DecodingErrorsAndPadding) {
  struct Case {
    std::string text;
    int error;
    std::string bytes;  // what was written before decoding stopped
  } cases[] = {
      // Not on a four-character boundary.
      {"Zm9", 1, ""},
      {"Zm9vY", 1, "foo"},
      {"Zm9vYmF", 1, "foo"},
      // "=" in the first or second place, or a lone "=" in the third.
      {"=AAA", 1, ""},
      {"Zm9v=AAA", 1, "foo"},
      {"A===", 1, ""},
      {"Zg=A", 1, ""},
      {"Zg=", 1, ""},
      // Characters outside the alphabet, white space included.
      {"Zm9v\nYmFy", 2, "foo"},
      {"Zm9vYmFy\r\n", 2, "foobar"},
      {"Zm 9", 2, ""},
      {"Zm9-", 2, ""},
      {"Zm9v_w==", 2, "foo"},
      {"Zm9v\x80", 2, "foo"},
      // Decoding stops at the first padding character: what follows is not read.
      {"Zg==", 0, "f"},
      {"Zg==Zm9v", 0, "f"},
      {"Zm8=", 0, "fo"},
      {"Zm8=!! not base64", 0, "fo"},
      {"Zm9vYg==\n", 0, "foob"},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> out(3 * (c.text.size() / 4) + 3);
    int error = -1;
    std::ptrdiff_t n = Base64Decode(out.data(), &error, c.text.c_str());
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(std::string((char *)out.data(), (size_t)n), c.bytes) << c.text;

    std::ptrdiff_t count = -1;
    int allocError = -1;
    unsigned char *bytes = Base64DecodeAlloc(c.text.c_str(), &count, &allocError);
    EXPECT_EQ(allocError, c.error) << c.text;
    if (c.error != 0) {
      EXPECT_EQ(bytes, nullptr) << c.text;
      EXPECT_EQ(count, 0) << c.text;
    } else {
      EXPECT_EQ(std::string((char *)bytes, (size_t)count), c.bytes) << c.text;
    }
    std::free(bytes);
  }
}

// ---- Frame and wire text ----------------------------------------------------------------

bool isLetters(const std::string &s) {
  for (char c : s) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

TEST_F(Envelope, WrapFrameAndWireLengths) {
  struct Case {
    std::string value;
    size_t cipherBytes;
    size_t wireChars;
    const char *tail;  // the padding the wire text ends in
  } cases[] = {
      {"10.0.0.1", 32, 44, "="},   // 30-byte frame
      {"0123456789", 48, 64, ""},  // 32-byte frame: a whole block of padding
      {"", 32, 44, "="},           // 22-byte frame
      {std::string(25, 'v'), 48, 64, ""},
      {std::string(26, 'v'), 64, 88, "=="},
      {std::string(42, 'v'), 80, 108, "="},
      {"\xB0\xA1\xB3\xAA", 32, 44, "="},  // CP949 bytes as they are
  };
  for (const Case &c : cases) {
    std::string frame = EnvelopeWrap(c.value);
    ASSERT_EQ(frame.size(), c.value.size() + 22);
    EXPECT_EQ(frame[10], '^');
    EXPECT_EQ(frame[11 + c.value.size()], '^');
    EXPECT_TRUE(isLetters(frame.substr(0, 10))) << frame;
    EXPECT_TRUE(isLetters(frame.substr(frame.size() - 10))) << frame;
    EXPECT_EQ(frame.substr(11, c.value.size()), c.value);

    std::string wire = EnvelopeEncode(frame);
    EXPECT_EQ(wire.size(), c.wireChars) << c.value;
    const std::string tail = c.tail;
    EXPECT_EQ(wire.find('='), tail.empty() ? std::string::npos : wire.size() - tail.size())
        << wire;
    // The reference takes the wire text apart again.
    std::string cipher = sslEcb(shippedAesKey(), frame, true, true);
    EXPECT_EQ(cipher.size(), c.cipherBytes);
    EXPECT_EQ(wire, sslBase64(cipher));
    EXPECT_EQ(EnvelopeDecode(wire), c.value);
  }
  // The value is taken as a C text: it ends at its first zero byte.
  std::string cut = EnvelopeWrap(std::string("ab\0cd", 5));
  EXPECT_EQ(cut.size(), 24u);
  EXPECT_EQ(cut.substr(10, 4), "^ab^");
  // The eight-byte value: the 11th and 20th bytes of its 30-byte frame are "^".
  std::string frame = EnvelopeWrap("10.0.0.1");
  EXPECT_EQ(frame.size(), 30u);
  EXPECT_EQ(frame[10], '^');
  EXPECT_EQ(frame[19], '^');
}

TEST_F(Envelope, TwoWrapsWithinOneSecondAreEqual) {
  bool compared = false;
  for (int attempt = 0; attempt < 5 && !compared; ++attempt) {
    std::time_t before = std::time(nullptr);
    std::string a = EnvelopeWrap("192.168.0.10");
    std::string b = EnvelopeWrap("192.168.0.10");
    std::string wa = EnvelopeEncode(a);
    std::string wb = EnvelopeEncode(b);
    if (std::time(nullptr) != before) continue;  // crossed a second: try again
    compared = true;
    EXPECT_EQ(a, b);
    EXPECT_EQ(wa, wb);
  }
  EXPECT_TRUE(compared);
}

TEST_F(Envelope, EncodeMatchesOpenSslAndRoundTrips) {
  std::mt19937 rng(949);
  for (size_t n = 0; n <= 100; ++n) {
    // Any bytes but zero, which ends the text.
    std::string text = randomBytes(rng, n, 1, 255);
    std::string wire = EnvelopeEncode(text);
    if (n == 0) {
      EXPECT_EQ(wire, "");
    } else {
      EXPECT_EQ(wire, sslBase64(sslEcb(shippedAesKey(), text, true, true))) << n;
    }
    EXPECT_EQ(take(EncryptString(text.c_str())), wire);
    // Back through the reader's own decryption and through the reference.
    std::string plain = take(DecryptString(wire.c_str()));
    EXPECT_EQ(plain, text);

    // A value of printable characters other than "^" comes back whole.
    std::string value = randomBytes(rng, n, 0x20, 0x7E);
    for (char &c : value) {
      if (c == '^') c = '~';
    }
    EXPECT_EQ(EnvelopeDecode(EnvelopeEncode(EnvelopeWrap(value))), value);
  }
  // The text ends at its first zero byte.
  EXPECT_EQ(EnvelopeEncode(std::string("abc\0def", 7)), EnvelopeEncode("abc"));
  // Korean text travels as its CP949 bytes.
  const std::string korean = "\xC8\xAB\xB1\xE6\xB5\xBF";
  EXPECT_EQ(EnvelopeDecode(EnvelopeEncode(EnvelopeWrap(korean))), korean);
}

TEST_F(Envelope, ReplyFramesDecode) {
  const std::string L = "ABCDEFGHIJ";
  struct Case {
    std::string frame;  // the decrypted reply
    std::string value;
  } cases[] = {
      {L + "^TRUE^" + L, "TRUE"},
      {L + "^FALSE^" + L, "FALSE"},
      {L + "^TRUE" + L, ""},           // no second "^"
      {L + "^", ""},                   // 11 bytes
      {L, ""},                         // 10 bytes
      {"", ""},                        // plain length 0
      {L + "^^" + L, ""},
      {L + "^a^b^" + L, "a"},          // cut at the first "^"
      {"0123456789xTRUE^", "TRUE"},    // the first 11 bytes are not read
      {L + "^STAMPS:1:1^" + L, "STAMPS:1:1"},
      {L + "^OK^" + std::string("\0tail", 5), "OK"},
      {L + "^TR" + std::string("\0UE^", 4) + L, ""},  // the text ends at a zero byte
      // CP949: a trail byte 0x5E belongs to its character.
      {L + "^\xB0\xA1\x81\x5Exyz^" + L, "\xB0\xA1\x81\x5Exyz"},
      {L + "^ab\xFE^cd^" + L, "ab\xFE^cd"},
      {L + "^\xB0^" + L, ""},          // the frame's "^" taken as a trail byte
      {L + "^\xFF^" + L, "\xFF"},       // 0xFF and 0x80 are no lead bytes
      {L + "^\x80^" + L, "\x80"},
      {L + "^x\xB0", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(EnvelopeDecode(serverReply(c.frame)), c.value) << c.frame;
  }
}

TEST_F(Envelope, ReplyWireTextsThatDoNotDecode) {
  const std::string L = "ABCDEFGHIJ";
  const std::string key = shippedAesKey();
  std::string good = serverReply(L + "^TRUE^" + L);  // 26 bytes: 44 characters, one "="
  ASSERT_EQ(good.size(), 44u);
  ASSERT_EQ(good.substr(42), std::string(1, good[42]) + "=");
  std::string shortReply = serverReply(L + "^OK^Z");  // 15 bytes: 24 characters, "=="
  ASSERT_EQ(shortReply.substr(22), "==");
  std::string full = serverReply(L + "^0123456789^" + L);  // 48 cipher bytes, no "="
  ASSERT_EQ(full.size(), 64u);

  // Cipher text made without padding: the block "ABCDEFGHIJ^TRUE^" and a last block.
  auto raw = [&](const std::string &lastBlock) {
    return sslBase64(sslEcb(key, L + "^TRUE^" + lastBlock, true, false));
  };
  struct Case {
    std::string wire;
    std::string value;
  } cases[] = {
      {good, "TRUE"},
      {good + "#$% anything", "TRUE"},  // after the final "=" quantum nothing is read
      {shortReply + "\r\nmore", "OK"},
      {good.substr(0, 20) + "\r\n" + good.substr(20), ""},
      {good + "\n", "TRUE"},            // read no further than the "="
      {full, "0123456789"},
      {full + "\n", ""},                // a line end is outside the alphabet
      {full + "A", ""},                 // a quantum left open
      {good.substr(0, 43), ""},         // not a multiple of four
      {good.substr(0, 40), ""},         // 30 cipher bytes: not whole blocks
      {sslBase64(std::string(17, 'x')), ""},
      {"not an envelope", ""},
      {"", ""},
      {raw(std::string(15, 'x') + bytesOf({0})), ""},
      {raw(std::string(15, 'x') + bytesOf({17})), ""},
      {raw(std::string(13, 'x') + bytesOf({2, 3, 3})), ""},
      {raw(std::string(10, 'K') + bytesOf({6, 6, 6, 6, 6, 6})), "TRUE"},
      {raw(std::string(10, 'K') + bytesOf({6, 6, 6, 6, 6, 7})), ""},
  };
  for (const Case &c : cases) EXPECT_EQ(EnvelopeDecode(c.wire), c.value) << c.wire;
}

// ---- Key setting ------------------------------------------------------------------------

TEST(EnvelopeKey, OnlyTheFirstSixteenBytesAreTheKey) {
  const std::string value = "10.1.2.3";
  const std::string frame = "ABCDEFGHIJ^" + value + "^KLMNOPQRST";
  EnvelopeSetKey("ABCDEFGHIJKLMNOPxyz");
  std::string wire = EnvelopeEncode(frame);
  EXPECT_EQ(wire, sslBase64(sslEcb("ABCDEFGHIJKLMNOP", frame, true, true)));
  EnvelopeSetKey("ABCDEFGHIJKLMNOP---and more");
  EXPECT_EQ(EnvelopeEncode(frame), wire);
  EXPECT_EQ(EnvelopeDecode(wire), value);
  // Under the shipped key the same frame is different text.
  ASSERT_TRUE(EnvelopeLoadKey(kKeyFile));
  EXPECT_NE(EnvelopeEncode(frame), wire);
  EXPECT_EQ(EnvelopeDecode(wire), "");
}

TEST(EnvelopeKey, LoadingTakesTheFirstLine) {
  kxt::TempDir dir;
  const std::string frame = "ABCDEFGHIJ^v^KLMNOPQRST";
  struct Case {
    std::string content;
    bool loads;
    std::string aesKey;
  } cases[] = {
      {"0123456789abcdefXYZ\r\nsecond line\n", true, "0123456789abcdef"},
      {"fedcba9876543210", true, "fedcba9876543210"},
      {"short key\n0123456789abcdef\n", false, ""},
      {"\n0123456789abcdef\n", false, ""},
      {"", false, ""},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(EnvelopeLoadKey(kKeyFile));
    kxt::writeFile(dir.file("k"), c.content);
    EXPECT_EQ(EnvelopeLoadKey(dir.file("k")), c.loads) << c.content;
    // A failed load leaves the previous key in place.
    std::string key = c.loads ? c.aesKey : shippedAesKey();
    EXPECT_EQ(EnvelopeEncode(frame), sslBase64(sslEcb(key, frame, true, true))) << c.content;
  }
  EXPECT_FALSE(EnvelopeLoadKey(dir.file("missing")));
  EXPECT_FALSE(EnvelopeLoadKey(dir.path));  // a folder
  EXPECT_TRUE(EnvelopeHasKey());
  ASSERT_TRUE(EnvelopeLoadKey(kKeyFile));
}

TEST(EnvelopeKey, WithoutAKeyNothingIsEncodedOrDecoded) {
  ASSERT_TRUE(EnvelopeLoadKey(kKeyFile));
  const std::string reply = serverReply("ABCDEFGHIJ^TRUE^KLMNOPQRST");
  ASSERT_EQ(EnvelopeDecode(reply), "TRUE");
  for (const std::string &noKey : {std::string(), std::string("0123456789abcde")}) {
    EnvelopeSetKey(noKey);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(EnvelopeHasKey());
    EXPECT_EQ(EnvelopeEncode(EnvelopeWrap("10.0.0.1")), "");
    EXPECT_EQ(EnvelopeEncode(""), "");
    EXPECT_EQ(EnvelopeDecode(reply), "");
    EXPECT_EQ(EncryptString("abc"), nullptr);
    EXPECT_EQ(DecryptString(reply.c_str()), nullptr);
    std::ptrdiff_t len = 0;
    EXPECT_EQ(EncryptBuffer((const unsigned char *)"abc", 3, &len), nullptr);
    EXPECT_EQ(len, -5);
    AesContext c;
    EXPECT_EQ(c.Init(0), -5);
    EXPECT_EQ(c.state, 1);
    // Nothing is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  ASSERT_TRUE(EnvelopeLoadKey(kKeyFile));
  EXPECT_EQ(EnvelopeDecode(reply), "TRUE");
}

TEST(EnvelopeKey, ShippedBesideTheProgramAndLoadedOnFirstUse) {
  // The build puts the setting beside the programs.
  EXPECT_EQ(kxt::readFile(std::string(KX_BIN_DIR) + "/envelope.key"), kxt::readFile(kKeyFile));
  // A fresh process with no key set finds it there on its first use.
  DeathStyle style("threadsafe");
  const std::string frame = "ABCDEFGHIJ^10.0.0.1^KLMNOPQRST";
  const std::string expected = sslBase64(sslEcb(shippedAesKey(), frame, true, true));
  EXPECT_EXIT(
      {
        bool ok = EnvelopeHasKey() && EnvelopeEncode(frame) == expected &&
                  EnvelopeDecode(expected) == "10.0.0.1";
        std::exit(ok ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// ---- Memory -----------------------------------------------------------------------------

TEST(EnvelopeMemory, AllocationRules) {
  EXPECT_EQ(CheckedCalloc(0), nullptr);
  unsigned char *p = (unsigned char *)CheckedCalloc(33);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(p[i], 0) << i;
  std::free(p);

  DeathStyle style("threadsafe");
  EXPECT_EXIT(CheckedCalloc(-1), testing::ExitedWithCode(1),
              testing::Eq("Invalid memory allocation size\n"));
  // A negative length makes a negative block size.
  EXPECT_EXIT(EncryptBuffer((const unsigned char *)"x", -17, nullptr), testing::ExitedWithCode(1),
              testing::Eq("Invalid memory allocation size\n"));
  EXPECT_EXIT(DecryptBuffer((const unsigned char *)"x", -1, nullptr), testing::ExitedWithCode(1),
              testing::Eq("Invalid memory allocation size\n"));
  // The re-run process may not stop on an impossible allocation under the sanitizer.
  const char *asan = std::getenv("ASAN_OPTIONS");
  std::string savedAsan = asan ? asan : "";
  setenv("ASAN_OPTIONS", (savedAsan + (savedAsan.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
  // (The sanitizer warns before the message.)
  const auto outOfMemory = testing::AnyOf(testing::Eq("Out of memory\n"),
                                          testing::EndsWith(" bytes\nOut of memory\n"));
  EXPECT_EXIT(CheckedCalloc(PTRDIFF_MAX), testing::ExitedWithCode(1), outOfMemory);
  EXPECT_EXIT(DecryptBuffer((const unsigned char *)"x", PTRDIFF_MAX, nullptr),
              testing::ExitedWithCode(1), outOfMemory);
  if (asan) {
    setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
}

}  // namespace
