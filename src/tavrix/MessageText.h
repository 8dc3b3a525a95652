// The XML message form written straight into a string, without building the
// document first. It gives byte for byte the text that serializing the
// message document gives, for records whose texts hold only printable ASCII;
// for any other record it declines, and the document is built and serialized
// instead (the serializer's handling of other bytes is its own).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

class Data;

// The attributes of the root after "version", in order: name and value.
typedef std::vector<std::pair<const char*, const std::string*>> MessageAttributes;

std::optional<std::string> messageText(const Data& data, const MessageAttributes& attributes);

}  // namespace tavrix
