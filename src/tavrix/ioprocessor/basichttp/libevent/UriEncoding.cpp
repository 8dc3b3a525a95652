// Percent-encoding of header values.
#include "tavrix/ioprocessor/basichttp/libevent/UriEncoding.h"

#include "tavrix/HexDigit.h"

namespace tavrix {

namespace {

// Converts text to and from percent-encoded form, one byte at a time in a single pass. Encoding
// looks each byte up in the set that may stand as it is and writes the rest as two hex digits;
// decoding reverses this and leaves malformed escapes as they are.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string uriEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size() * 3);
  for (char ch : text) {
    // Unsigned, so that a byte above 0x7F gives a table index of 0 to 15: 0xE9 becomes %E9.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (isUnreserved(c)) {
      result.push_back(ch);
    } else {
      result.push_back('%');
      result.push_back(kHex[c >> 4]);
      result.push_back(kHex[c & 0x0F]);
    }
  }
  return result;
}

std::string uriDecoded(const char* text) {
  std::string result;
  bool query = false;  // a '?' came: '+' now stands for a blank
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c == '?') {
      query = true;
    } else if (c == '+' && query) {
      c = ' ';
    } else if (c == '%') {
      int high = hexDigitValue(static_cast<unsigned char>(p[1]));
      // The second digit is read only after a valid first one, so a '%' at the end of the text
      // never leads past the terminating NUL.
      int low = high < 0 ? -1 : hexDigitValue(static_cast<unsigned char>(p[2]));
      if (low >= 0) {
        c = static_cast<char>(high * 16 + low);
        // The loop's own step passes the third character. The decoded byte is not looked at again,
        // so %2B stays a '+' even after a '?'.
        p += 2;
        if (c == '\0') break;
      }
    }
    result.push_back(c);
  }
  return result;
}

}  // namespace tavrix
