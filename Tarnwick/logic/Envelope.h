// The parameter envelope: every request value the reader sends to the document-control
// server, and the server's replies to the internal-network check and the status query,
// travel as Base64 text of AES-128-ECB cipher text (PKCS#7 padding) of a frame of random
// capital letters around the value.
//
// Texts are byte strings as the reader holds them (CP949 where they come from the user);
// nothing is converted. The key is a setting of the reader: the first line of the file
// "envelope.key" beside the program, of which the first 16 bytes are the AES-128 key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Key setting -----------------------------------------------------------------------

// Reads the key text from the first line of the file (without CR/LF). False, and nothing
// changed, when the file cannot be read or its first line is shorter than 16 bytes.
bool EnvelopeLoadKey(const std::string &path);
// Sets the key text. A text shorter than 16 bytes leaves the envelope without a key.
// A successful load and every set stop the automatic loading of the file beside the
// program.
void EnvelopeSetKey(const std::string &keyText);
// True when a key is available; the first use loads "envelope.key" beside the program
// when no key was set.
bool EnvelopeHasKey();

// ---- Text level: what the rest of the reader uses ------------------------------------

// The plain frame: ten capital letters, "^", the value, "^", ten capital letters. The
// letters are drawn after reseeding from the current time in whole seconds, so two wraps
// within one second give the same frame.
std::string EnvelopeWrap(const std::string &value);
// Base64 of the cipher text of the text's bytes up to its first zero byte; empty without
// a key.
std::string EnvelopeEncode(const std::string &text);
// The value inside an enveloped reply, or the empty text when the reply does not decode,
// has no second "^", or there is no key.
std::string EnvelopeDecode(const std::string &text);

// ---- Heap-block level: every returned block is the caller's to free() ----------------

// Base64 text of the cipher text of the zero-terminated text; null without a key.
char *EncryptString(const char *text);
// The plain text of zero-terminated Base64 cipher text, zero-terminated after the plain
// bytes; null when the text is not valid Base64, the cipher text is empty or does not
// decrypt, or there is no key.
char *DecryptString(const char *text);
// A block of length + 16 bytes holding the cipher bytes; *cipherLength = their count.
// Without a key: null, and *cipherLength is the context's result code.
unsigned char *EncryptBuffer(const unsigned char *bytes, std::ptrdiff_t length,
                             std::ptrdiff_t *cipherLength);
// A block of length bytes (null for length 0) holding the plain bytes; *plainLength = their
// count or a negative result code of the context (the block is still returned).
unsigned char *DecryptBuffer(const unsigned char *bytes, std::ptrdiff_t length,
                             std::ptrdiff_t *plainLength);
// Zero-filled block of floor(4 * count / 3) + 10 bytes holding the Base64 text (RFC 4648,
// with "=" padding, no line breaks) and its terminating zero.
char *Base64Encode(const unsigned char *bytes, std::ptrdiff_t count);
// Decodes zero-terminated Base64 into out (room for 3 * floor(strlen(text) / 4) + 3 bytes)
// and returns the number of bytes written. *error: 0, 1 (length not a multiple of four,
// misplaced "="), 2 (a character outside the alphabet). Stops at the first "=".
std::ptrdiff_t Base64Decode(unsigned char *out, int *error, const char *text);
// A block of 3 * floor(strlen(text) / 4) + 3 bytes holding the decoded bytes, or null with
// *count 0 when decoding reported an error (*error holds it).
unsigned char *Base64DecodeAlloc(const char *text, std::ptrdiff_t *count, int *error);
// A zero-filled block of size bytes, null for size 0. A negative size prints "Invalid
// memory allocation size\n", a failed allocation "Out of memory\n", to standard error;
// either ends the process with exit code 1.
void *CheckedCalloc(std::ptrdiff_t size);

// ---- AES-128 ---------------------------------------------------------------------------
// The block cipher is libcrypto's; the context keeps the envelope's own fields and result
// codes.

enum {
  AES_OK = 0,
  AES_ERR_DIRECTION = -2,       // direction other than 0 (encrypt) or 1 (decrypt)
  AES_ERR_NOT_INITIALISED = -5, // not set up, or set up for decryption when encrypting
  AES_ERR_ENCRYPT_CONTEXT = -6, // decrypting with a context set up for encryption
  AES_ERR_CORRUPTED = -7,       // cipher length not a multiple of 16, or bad padding
};

// One cipher context, made afresh for each encryption or decryption.
struct AesContext {
  int32_t state = 1;      // 1 while not initialised, 0 once the key is set up
  int32_t mode = 0;       // always 0: ECB
  int32_t direction = 0;  // 0 encrypt, 1 decrypt
  unsigned char iv[16] = {};  // unused in ECB
  int32_t rounds = 10;    // the AES-128 round count
  unsigned char key[16] = {};  // wiped when the context ends

  AesContext() = default;
  AesContext(const AesContext &) = delete;
  AesContext &operator=(const AesContext &) = delete;
  ~AesContext();

  // Sets the context up for direction 0 or 1 with the first 16 bytes of the envelope key,
  // or with key (16 bytes) when given. -2 for another direction, -5 when no key is
  // available; either leaves the context not initialised.
  int Init(int dir, const unsigned char *key = nullptr);
  // ECB with PKCS#7 padding; output needs room for 16 * (floor(length / 16) + 1) bytes.
  // Returns the padded length, 0 for no input, or -5.
  std::ptrdiff_t PadEncrypt(const unsigned char *input, std::ptrdiff_t length,
                            unsigned char *output);
  // Output needs room for length bytes. Returns the plain length, 0 for no input, or
  // -5, -6, -7.
  std::ptrdiff_t PadDecrypt(const unsigned char *input, std::ptrdiff_t length,
                            unsigned char *output);
};
