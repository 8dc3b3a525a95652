// The encoding of the message header: byte for byte what libevent's encoder
// gives, which is what peers decode.
#include <random>
#include <string>

#include <event2/http.h>
#include <gtest/gtest.h>

#include "tavrix/Message.h"
#include "tavrix/ioprocessor/basichttp/libevent/UriEncoding.h"

namespace tavrix {
namespace test {
namespace {

// The text libevent returned, which the caller frees.
std::string taken(char* text) {
  std::string result = text ? text : "";
  free(text);
  return result;
}

std::string libeventEncoded(const std::string& text) {
  return taken(evhttp_encode_uri(text.c_str()));
}

std::string libeventDecoded(const char* text) { return taken(evhttp_decode_uri(text)); }

std::string everyNonNulByte() {
  std::string bytes;
  for (int c = 1; c < 256; c++) bytes.push_back(static_cast<char>(c));
  return bytes;
}

TEST(UriEncodingTest, EncodesEveryByteAsLibeventDoes) {
  const std::string everyByte = everyNonNulByte();
  SendRequest req;
  req.name = "ping.\xc3\xa9 <&>\"";
  req.sendid = "id 1";
  const std::string cases[] = {"", everyByte, req.toXMLString(), "a~b-c_d.e", "%41 +"};
  for (const std::string& text : cases) EXPECT_EQ(uriEncoded(text), libeventEncoded(text)) << text;
}

TEST(UriEncodingTest, DecodesAsLibeventDoes) {
  const std::string everyByte = everyNonNulByte();
  const std::string cases[] = {"", "plain", "a+b?c+d", "%41%4a%4A%zz%4%", "%", "%%41",
                               "x%00y", "%2541", "%e9%C3%A9", everyByte,
                               uriEncoded(everyByte), "end%4", "end%41"};
  for (const std::string& text : cases)
    EXPECT_EQ(uriDecoded(text.c_str()), libeventDecoded(text.c_str())) << text;
  // Short texts of the characters that matter, in every mix.
  const char alphabet[] = "%+?0aF9gZ\x01\xff";
  std::mt19937 random(7);
  for (int i = 0; i < 5000; i++) {
    std::string text;
    for (size_t n = random() % 10; n > 0; n--) text.push_back(alphabet[random() % 11]);
    EXPECT_EQ(uriDecoded(text.c_str()), libeventDecoded(text.c_str())) << text;
  }
}

TEST(UriEncodingTest, StopsAtTheFirstNulByte) {
  EXPECT_EQ(uriEncoded(std::string("a b\0c d", 7)), "a%20b");
}

}  // namespace
}  // namespace test
}  // namespace tavrix
