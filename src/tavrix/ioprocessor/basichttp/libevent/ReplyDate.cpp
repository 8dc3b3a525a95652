#include "tavrix/ioprocessor/basichttp/libevent/ReplyDate.h"

#include <cstdio>
#include <ctime>

#include <event2/http.h>
#include <event2/http_struct.h>
#include <event2/keyvalq_struct.h>

namespace tavrix {

namespace {

struct DateCache {
  time_t second = -1;
  char text[40] = {0};
};

const char* currentDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Per thread: no lock, and only the server thread uses it in practice.
  thread_local DateCache cache;
  time_t now = time(nullptr);
  if (now != cache.second) {
    struct tm parts;
    if (gmtime_r(&now, &parts) == nullptr) return nullptr;
    snprintf(cache.text, sizeof(cache.text), "%s, %02d %s %4d %02d:%02d:%02d GMT",
             kDays[parts.tm_wday], parts.tm_mday, kMonths[parts.tm_mon],
             1900 + parts.tm_year, parts.tm_hour, parts.tm_min, parts.tm_sec);
    cache.second = now;
  }
  return cache.text;
}

}  // namespace

void addReplyDate(struct evhttp_request* req) {
  // The library dates only replies to HTTP/1.1 and later requests.
  if (req->major != 1 || req->minor < 1) return;
  const char* date = currentDate();
  // Without a date of ours the library still writes its own.
  if (date != nullptr) evhttp_add_header(evhttp_request_get_output_headers(req), "Date", date);
}

}  // namespace tavrix
