// URI parsing by the generic syntax of RFC 3986, lenient with plain paths.
#include "tavrix/dom/URI.h"

#include <cctype>

#include "tavrix/HexDigit.h"
#include "tavrix/dom/PercentDecoding.h"

namespace tavrix {
namespace dom {

namespace {

bool equalsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  // Both texts must end together; otherwise "http" would match "https".
  return i == a.size() && !b[i];
}

// A scheme is a letter followed by letters, digits, "+", "-" or "." and ":".
size_t schemeLength(const std::string& s) {
  // The result leaves out the colon, and 0 means no scheme. In "dir/a:b" the "/" comes before any
  // colon, so the text stays a path.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return i;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' &&
        c != '.')
      return 0;
  }
  return 0;
}

}  // namespace

namespace detail {

std::string percentDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Two more characters must follow, so a trailing "%4" is copied unchanged. Decoded output is
    // not scanned again: "%2541" becomes "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexDigitValue(static_cast<unsigned char>(s[i + 1])), lo = hexDigitValue(static_cast<unsigned char>(s[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace detail

URI::URI(const std::string& text) {
  std::string rest = text;
  // The fragment is taken off before the query because it may itself hold a "?": "a#b?c" has the
  // fragment "b?c" and no query.
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    _fragment = rest.substr(hash + 1);
    rest.erase(hash);
  }
  size_t q = rest.find('?');
  if (q != std::string::npos) {
    _query = rest.substr(q + 1);
    rest.erase(q);
  }
  size_t sl = schemeLength(rest);
  if (sl > 0) {
    _scheme = rest.substr(0, sl);
    rest.erase(0, sl + 1);
  }
  if (rest.compare(0, 2, "//") == 0) {
    size_t end = rest.find('/', 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos
                                                                      : end - 2);
    rest = end == std::string::npos ? "" : rest.substr(end);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);  // user info
    size_t colon = authority.rfind(':');
    // Colons inside an IPv6 literal do not start a port. "[::1]:8080" has its last colon after the
    // bracket and gives port "8080"; "[::1]" has none there and stays whole.
    size_t bracket = authority.rfind(']');
    if (colon != std::string::npos &&
        (bracket == std::string::npos || colon > bracket)) {
      _port = authority.substr(colon + 1);
      authority.erase(colon);
    }
    _host = detail::percentDecode(authority);
  }
  // Decoding waits until the parts are split, so "%3F" in a path becomes "?" without starting a
  // query.
  _path = detail::percentDecode(rest);
}

std::string URI::port() const {
  if (!_port.empty()) return _port;
  if (equalsNoCase(_scheme, "http")) return "80";
  if (equalsNoCase(_scheme, "https")) return "443";
  return "0";
}

std::string URI::as_string() const {
  std::string s;
  if (!_scheme.empty()) s += _scheme + "://";
  if (!_host.empty()) {
    s += _host;
    if (!_port.empty()) s += ":" + _port;
  }
  s += _path;
  if (!_query.empty()) s += "?" + _query;
  if (!_fragment.empty()) s += "#" + _fragment;
  return s;
}

bool URI::isAbsolute() const {
  if (!_scheme.empty() && !_host.empty()) return true;
  // No host is needed here: "file:C:/x" has the path "C:/x" and passes by its second character.
  if (equalsNoCase(_scheme, "file"))
    return (!_path.empty() && _path[0] == '/') ||
           (_path.size() > 1 && _path[1] == ':');
  return false;
}

}  // namespace dom
}  // namespace tavrix
