// Whether a received request is framed so that every HTTP/1.1 reader finds
// the same end of it.
#include "tavrix/ioprocessor/basichttp/libevent/RequestFraming.h"

#include <cstring>

#include <event2/http.h>
#include <event2/keyvalq_struct.h>

#include "tavrix/InterpreterText.h"

namespace tavrix {

namespace {

bool allDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The value of a length with its leading zeros gone, so that "03" equals "3".
const char* significant(const char* digits) {
  while (digits[0] == '0' && digits[1] != '\0') ++digits;
  return digits;
}

// The methods whose body the library never reads: a length other than 0 or
// a transfer coding would leave the body's bytes to be read as a request.
bool bodyIsRead(enum evhttp_cmd_type method) {
  return method == EVHTTP_REQ_POST || method == EVHTTP_REQ_PUT || method == EVHTTP_REQ_PATCH;
}

}  // namespace

bool hasSoundFraming(struct evhttp_request* req) {
  struct evkeyvalq* headers = evhttp_request_get_input_headers(req);
  const char* length = nullptr;
  int codings = 0;
  for (struct evkeyval* header = headers->tqh_first; header != nullptr;
       header = header->next.tqe_next) {
    // The library splits a line at its first colon and keeps what precedes
    // it whole: whitespace before the colon ends the name.
    size_t nameLength = std::strlen(header->key);
    if (nameLength > 0 && (header->key[nameLength - 1] == ' ' || header->key[nameLength - 1] == '\t'))
      return false;
    if (iequalsAscii(header->key, "Content-Length")) {
      if (!allDigits(header->value)) return false;
      if (length != nullptr && std::strcmp(significant(length), significant(header->value)) != 0)
        return false;
      length = header->value;
    } else if (iequalsAscii(header->key, "Transfer-Encoding")) {
      if (++codings > 1 || !iequalsAscii(header->value, "chunked")) return false;
    }
  }
  if (codings > 0 && length != nullptr) return false;
  if (!bodyIsRead(evhttp_request_get_command(req)) &&
      (codings > 0 || (length != nullptr && std::strcmp(significant(length), "0") != 0)))
    return false;
  return true;
}

}  // namespace tavrix
