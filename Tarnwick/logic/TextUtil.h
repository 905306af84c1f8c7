// Small text helpers shared by the reader's logic.
#pragma once
#include <string>

// Trims white space (space, tab, CR, LF, VT, FF) from both ends.
std::string TrimWhite(const std::string &s);

// A decimal number as the C runtime's atoi reads it: leading white space, a sign, digits;
// 0 when there are none. Values beyond the integer range are clamped.
int ReadDecimal(const std::string &text);
