// Incremental reader of HTTP/1.1 replies: status line, headers, and a body
// framed by length, by chunks, or by the close.
#include "tavrix/ioprocessor/basichttp/libevent/HttpReplyReader.h"

#include <cstdlib>
#include <cstring>

#include <boost/algorithm/string/predicate.hpp>
#include <event2/buffer.h>

#include "tavrix/InterpreterText.h"

namespace tavrix {

namespace {

// "1.1" from "HTTP/1.1", or empty.
std::string versionOf(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") != 0) return "";
  size_t end = line.find(' ');
  return end == std::string::npos ? "" : line.substr(5, end - 5);
}

bool hasToken(const std::string& value, const char* token) {
  return boost::icontains(value, token);
}

// The line's header name (before `colon`) is `name`, in any case.
bool headerNamed(const std::string& line, size_t colon, const char* name) {
  return iequalsAscii(line.data(), colon, name, std::strlen(name));
}

}  // namespace

void HttpReplyReader::reset() {
  _reading = Reading::STATUS;
  _headBytes = 0;
}

HttpReplyReader::Step HttpReplyReader::read(struct evbuffer* input) {
  for (;;) {
    if (_reading == Reading::BODY || _reading == Reading::CHUNK_DATA ||
        _reading == Reading::UNTIL_CLOSE) {
      size_t available = evbuffer_get_length(input);
      if (_reading == Reading::UNTIL_CLOSE) {
        evbuffer_drain(input, available);
        return Step::MORE;
      }
      size_t take = available < _remaining ? available : _remaining;
      evbuffer_drain(input, take);
      _remaining -= take;
      if (_remaining > 0) return Step::MORE;
      if (_reading == Reading::BODY) return replyDone();
      _reading = Reading::CHUNK_END;
      continue;
    }

    // The next line. No line of a reply is longer than its head may be.
    size_t eolLength = 0;
    struct evbuffer_ptr eol = evbuffer_search_eol(input, nullptr, &eolLength, EVBUFFER_EOL_CRLF);
    if (eol.pos < 0)
      return evbuffer_get_length(input) > kMaxReplyHeadBytes ? Step::MALFORMED : Step::MORE;
    const size_t length = static_cast<size_t>(eol.pos);
    std::string& line = _line;
    line.resize(length);
    if (length > 0) evbuffer_copyout(input, &line[0], length);
    evbuffer_drain(input, length + eolLength);
    // The head and the trailer are bounded as a whole; the lines between
    // chunks only each, as there may be any number of chunks.
    if (_reading == Reading::STATUS || _reading == Reading::HEADERS ||
        _reading == Reading::TRAILER) {
      _headBytes += length + 2;
      if (_headBytes > kMaxReplyHeadBytes) return Step::MALFORMED;
    } else if (length > kMaxReplyHeadBytes) {
      return Step::MALFORMED;
    }

    switch (_reading) {
      case Reading::STATUS:
        if (line.empty()) continue;  // a stray line break between replies
        if (!readStatusLine(line)) return Step::MALFORMED;
        _reading = Reading::HEADERS;
        break;
      case Reading::HEADERS: {
        if (!line.empty()) {
          readHeaderLine(line);
          break;
        }
        Step step = headersDone();
        if (step != Step::MORE) return step;
        break;
      }
      case Reading::CHUNK_SIZE: {
        char* end = nullptr;
        unsigned long long size = strtoull(line.c_str(), &end, 16);
        if (end == line.c_str()) return Step::MALFORMED;
        _remaining = static_cast<size_t>(size);
        if (size == 0) {
          _reading = Reading::TRAILER;
          _headBytes = 0;
        } else {
          _reading = Reading::CHUNK_DATA;
        }
        break;
      }
      case Reading::CHUNK_END:
        _reading = Reading::CHUNK_SIZE;
        break;
      case Reading::TRAILER:
        if (line.empty()) return replyDone();
        break;
      default:
        break;
    }
  }
}

bool HttpReplyReader::readStatusLine(const std::string& line) {
  std::string version = versionOf(line);
  size_t codeAt = line.find(' ');
  if (version.empty() || codeAt == std::string::npos) return false;
  int code = atoi(line.c_str() + codeAt + 1);
  if (code < 100 || code > 999) return false;
  _status = code;
  _keepAlive = version != "1.0";
  _chunked = false;
  _hasLength = false;
  _remaining = 0;
  return true;
}

void HttpReplyReader::readHeaderLine(const std::string& line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  size_t valueAt = line.find_first_not_of(" \t", colon + 1);
  if (valueAt == std::string::npos) valueAt = line.size();
  if (headerNamed(line, colon, "Content-Length")) {
    _hasLength = true;
    _remaining = static_cast<size_t>(strtoull(line.c_str() + valueAt, nullptr, 10));
  } else if (headerNamed(line, colon, "Transfer-Encoding")) {
    _chunked = hasToken(line.substr(valueAt), "chunked");
  } else if (headerNamed(line, colon, "Connection")) {
    const std::string value = line.substr(valueAt);
    if (hasToken(value, "close")) _keepAlive = false;
    if (hasToken(value, "keep-alive")) _keepAlive = true;
  }
}

HttpReplyReader::Step HttpReplyReader::headersDone() {
  _headBytes = 0;
  if (_status < 200) {  // an interim reply; the real one follows
    _reading = Reading::STATUS;
    return Step::INTERIM;
  }
  if (_status == 204 || _status == 304 || (_hasLength && _remaining == 0 && !_chunked))
    return replyDone();
  if (_chunked) {
    _reading = Reading::CHUNK_SIZE;
  } else if (_hasLength) {
    _reading = Reading::BODY;
  } else {
    _reading = Reading::UNTIL_CLOSE;
  }
  return Step::MORE;
}

HttpReplyReader::Step HttpReplyReader::replyDone() {
  _reading = Reading::STATUS;
  _headBytes = 0;
  return Step::REPLY;
}

}  // namespace tavrix
