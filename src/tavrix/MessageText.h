// The XML message form written straight into a string, without building the
// document first, and read back without parsing it into one.
//
// The writer gives byte for byte the text that serializing the message
// document gives, for records whose texts hold only printable ASCII; for any
// other record it declines, and the document is built and serialized instead
// (the serializer's handling of other bytes is its own).
//
// The reader takes texts of the writer's exact shape (with any printable
// ASCII values) within the XML parser's limits on names and sizes, and
// declines every other text, which the XML parser then reads: whatever it
// accepts is a well-formed document that the parser accepts too, and it gives
// the same fields as the parser would.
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

// What a reader recovers from a message: the root's "name" and "sendid"
// attributes, each empty when absent.
struct MessageFields {
  std::string name;
  std::string sendid;
};

std::optional<MessageFields> readMessageText(const std::string& text);

}  // namespace tavrix
