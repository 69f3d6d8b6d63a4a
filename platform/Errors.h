#pragma once
// Dutch texts for the system's error numbers, and the "short string" rule
// shared by every text the program cuts to fit.

#include <cstddef>
#include <string>

namespace vonkel {

// Longest "short string" in bytes.
inline constexpr std::size_t ShortStringMax = 255;

// s cut to at most maxBytes bytes without splitting a UTF-8 sequence: a
// multibyte character that would straddle the limit is dropped whole. Bytes
// that do not form UTF-8 are cut at the limit. Shorter texts come back unchanged.
std::string CutUtf8(const std::string& s, std::size_t maxBytes);

// s cut to a short string: CutUtf8(s, ShortStringMax).
std::string ShortString(const std::string& s);

// The Dutch text for an error number (no final full stop); for a number the
// table does not hold, "Onbekende fout: " and the number in decimal (with its
// minus sign when negative). Always a short string.
std::string ErrorText(int code);

}  // namespace vonkel
