// Build-time generator of the Unicode -> CP949 table: asks glibc's iconv for the code of
// every UCS-2 code unit and prints the table as C++ source on standard output.
#include <iconv.h>

#include <cstdint>
#include <cstdio>

int main() {
  iconv_t cd = iconv_open("CP949", "UTF-32LE");
  if (cd == (iconv_t)-1) {
    std::perror("iconv_open CP949");
    return 1;
  }
  std::printf("// Generated at build time from glibc's iconv CP949: do not edit.\n");
  std::printf("#include <cstdint>\n\nnamespace kx {\n\nextern const uint16_t unicode_to_cp949[65536] = {\n");
  int mapped = 0;
  for (uint32_t u = 0; u < 0x10000; u++) {
    unsigned code = 0x3F;
    if (u < 0xD800 || u > 0xDFFF) {   // surrogate halves are no characters
      unsigned char in[4] = {(unsigned char)u, (unsigned char)(u >> 8), 0, 0};
      unsigned char out[8];
      char *ip = (char *)in, *op = (char *)out;
      size_t il = sizeof in, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && il == 0) {
        size_t n = sizeof out - ol;
        if (n == 1) code = out[0];
        else if (n == 2) code = (unsigned)out[0] << 8 | out[1];
        if (n == 1 || n == 2) mapped++;
      }
    }
    std::printf("0x%04X,%c", code, (u % 12 == 11) ? '\n' : ' ');
  }
  std::printf("\n};\n\n}  // namespace kx\n");
  iconv_close(cd);
  // glibc without its CP949 module would map nothing beyond ASCII.
  if (mapped < 17000) {
    std::fprintf(stderr, "iconv CP949 maps only %d characters\n", mapped);
    return 1;
  }
  return 0;
}
