// Percent-decoding of URI text, shared by the URI parser and the resolver.
#pragma once

#include <string>

namespace tavrix {
namespace dom {
namespace detail {

// "%XX" becomes the byte it names; a "%" not followed by two hexadecimal
// digits stays as it is.
std::string percentDecode(const std::string& text);

}  // namespace detail
}  // namespace dom
}  // namespace tavrix
