// Text comparisons of the interpreter's tag tests and keyword values.
#pragma once

#include <cstring>
#include <string>

namespace tavrix {

// Equality without regard to ASCII letter case (the "C" locale's rule),
// without the cost of a locale look-up per call.
inline bool iequalsAscii(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline bool iequalsAscii(const char* a, const char* b) {
  return iequalsAscii(a, std::strlen(a), b, std::strlen(b));
}

inline bool iequalsAscii(const std::string& a, const char* b) {
  return iequalsAscii(a.data(), a.size(), b, std::strlen(b));
}

inline bool iequalsAscii(const std::string& a, const std::string& b) {
  return iequalsAscii(a.data(), a.size(), b.data(), b.size());
}

}  // namespace tavrix
