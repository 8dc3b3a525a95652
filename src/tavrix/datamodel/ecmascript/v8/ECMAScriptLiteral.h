// A Data tree written as ECMAScript source, for assignment to a location.
#pragma once

#include <string>

#include "tavrix/Message.h"

namespace tavrix {
namespace ecmascript {

// `text` as a double-quoted ECMAScript string literal that evaluates to
// exactly `text`, whatever it holds.
void appendStringLiteral(std::string& out, const std::string& text);

// The printed form's shape (a compound as an object literal, an array as an
// array literal, an INTERPRETED atom as the expression it holds, an empty
// atom as nothing), but with every key and every VERBATIM atom written as a
// string literal: text from a document or a peer stays a value and never
// becomes code.
void appendLiteral(std::string& out, const Data& data);

}  // namespace ecmascript
}  // namespace tavrix
