// The form in which log lines show a send target: userinfo masked, the rest
// as written.
#include <gtest/gtest.h>

#include "tavrix/ioprocessor/basichttp/libevent/TargetText.h"

namespace tavrix {
namespace test {
namespace {

TEST(TargetTextTest, UserinfoOfTheAuthorityIsMasked) {
  const struct {
    const char* target;
    const char* logged;
  } cases[] = {
      {"http://user:secret@host:8080/x", "http://***@host:8080/x"},
      {"http://user@host", "http://***@host"},
      {"http://a@b@host/x", "http://***@host/x"},
      {"//user:pw@host/x", "//***@host/x"},
      {"http://host/x@y", "http://host/x@y"},
      {"http://host/x?u=a@b#c@d", "http://host/x?u=a@b#c@d"},
      {"http://host:80/x", "http://host:80/x"},
      {"mailto:user@host", "mailto:user@host"},
      {"/path//user@host", "/path//user@host"},
      {"http://@host/", "http://***@host/"},
      {"not a uri", "not a uri"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(loggedTarget(c.target), c.logged) << c.target;
}

}  // namespace
}  // namespace test
}  // namespace tavrix
