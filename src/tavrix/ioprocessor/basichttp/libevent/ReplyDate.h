// The "Date" header of the server's replies, made once a second.
//
// Without it the HTTP library formats the date for every reply, and each
// formatting takes the C library's time-zone lock, which every logging
// thread takes as well: under load the server thread queued for that lock
// once per request.
#pragma once

struct evhttp_request;

namespace tavrix {

// Adds the current time as the reply's "Date" header, in the form the HTTP
// library writes ("Sat, 26 Dec 2026 15:04:05 GMT"), to a reply that the
// library would date (one to an HTTP/1.1 request).
void addReplyDate(struct evhttp_request* req);

}  // namespace tavrix
