// Percent-encoding of a header value, the form in which an event's message
// travels: every byte other than ASCII letters, digits, '-', '.', '_' and
// '~' becomes '%' and two upper-case hexadecimal digits. The text ends at
// its first NUL byte, as a C string would.
//
// The same bytes as libevent's evhttp_encode_uri, without its per-byte
// formatted printing, which costs several microseconds for one message.
#pragma once

#include <string>

namespace tavrix {

std::string uriEncoded(const std::string& text);

// Percent-decoding of a received header value: each '%' followed by two
// hexadecimal digits becomes that byte, and after the first '?' each '+' a
// blank; everything else stays.
// The result ends at its first NUL byte, decoded or not, as a C string
// would. The same text as libevent's evhttp_decode_uri, without its
// allocation.
std::string uriDecoded(const char* text);

}  // namespace tavrix
