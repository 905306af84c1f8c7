// Small text helpers shared by the reader's logic (trimming and case: kx_text.h).
#pragma once
#include <string>

// A decimal number as the C runtime's atoi reads it: leading white space, a sign, digits;
// 0 when there are none. Values beyond the integer range are clamped.
int ReadDecimal(const std::string &text);
