// Whether a received request is framed so that every HTTP/1.1 reader finds
// the same end of it.
//
// The HTTP library takes the first of several Content-Length values, reads
// "Content-Length :" as a header of another name, accepts a signed length,
// frames a body only as "chunked" or by its length, and reads no body for
// some methods. A proxy in front of the server that frames the same bytes
// differently would pass the bytes it holds for a body on as a second,
// hidden request. Such a request is answered 400 and its connection closed,
// so that nothing after it is read as a request.
#pragma once

struct evhttp_request;

namespace tavrix {

// True when the request's headers frame it beyond doubt: no whitespace
// between a field name and its colon; Content-Length values all digits and
// all equal; a Transfer-Encoding only alone, once, and "chunked"; and no
// body declared for a method whose body the library does not read.
bool hasSoundFraming(struct evhttp_request* req);

}  // namespace tavrix
