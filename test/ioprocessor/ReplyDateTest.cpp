// The server's own "Date" header: the text libevent would have written, and
// only on the replies libevent dates.
#include <string>

#include <event2/http.h>
#include <event2/http_struct.h>
#include <event2/util.h>
#include <gtest/gtest.h>

#include "tavrix/ioprocessor/basichttp/libevent/ReplyDate.h"

namespace tavrix {
namespace test {
namespace {

struct Request {
  explicit Request(int minor) : req(evhttp_request_new(nullptr, nullptr)) {
    req->major = 1;
    req->minor = static_cast<char>(minor);
  }
  ~Request() { evhttp_request_free(req); }
  const char* date() { return evhttp_find_header(evhttp_request_get_output_headers(req), "Date"); }
  struct evhttp_request* req;
};

std::string libeventDate() {
  char text[50];
  evutil_date_rfc1123(text, sizeof(text), nullptr);
  return text;
}

TEST(ReplyDateTest, WritesTheDateAsLibeventDoes) {
  // Twice: the first call makes the text, the second takes it from the cache.
  for (int round = 0; round < 2; round++) {
    std::string before, ours, after;
    // Retried when a second boundary falls between the readings.
    do {
      Request reply(1);
      before = libeventDate();
      addReplyDate(reply.req);
      ASSERT_NE(reply.date(), nullptr);
      ours = reply.date();
      after = libeventDate();
    } while (before != after);
    EXPECT_EQ(ours, before);
  }
}

TEST(ReplyDateTest, LeavesRepliesToOldRequestsUndated) {
  Request reply(0);
  addReplyDate(reply.req);
  EXPECT_EQ(reply.date(), nullptr);
}

}  // namespace
}  // namespace test
}  // namespace tavrix
