// The encoding of the message header: byte for byte what libevent's encoder
// gives, which is what peers decode.
#include <string>

#include <event2/http.h>
#include <gtest/gtest.h>

#include "tavrix/Message.h"
#include "tavrix/ioprocessor/basichttp/libevent/UriEncoding.h"

namespace tavrix {
namespace test {
namespace {

std::string libeventEncoded(const std::string& text) {
  char* e = evhttp_encode_uri(text.c_str());
  std::string result = e ? e : "";
  free(e);
  return result;
}

TEST(UriEncodingTest, EncodesEveryByteAsLibeventDoes) {
  std::string everyByte;
  for (int c = 1; c < 256; c++) everyByte.push_back(static_cast<char>(c));
  SendRequest req;
  req.name = "ping.\xc3\xa9 <&>\"";
  req.sendid = "id 1";
  const std::string cases[] = {"", everyByte, req.toXMLString(), "a~b-c_d.e", "%41 +"};
  for (const std::string& text : cases) EXPECT_EQ(uriEncoded(text), libeventEncoded(text)) << text;
}

TEST(UriEncodingTest, StopsAtTheFirstNulByte) {
  EXPECT_EQ(uriEncoded(std::string("a b\0c d", 7)), "a%20b");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
