// Reads the replies that arrive on an HTTP/1.1 client connection, one at a
// time and as their bytes come: the status line and headers, then the body
// as its framing says (a length, chunks, or up to the close), which is
// skipped, never kept.
//
// Limits: a reply's status line and headers, and its chunked trailer, may
// each take kMaxReplyHeadBytes; a peer that sends more is not an HTTP server
// we can talk to. Bodies and chunks may be of any size and number, as they
// are not kept.
#pragma once

#include <cstddef>
#include <string>

struct evbuffer;

namespace tavrix {

class HttpReplyReader {
 public:
  enum class Step {
    MORE,       // all the input is read; the reply goes on in later bytes
    INTERIM,    // a 1xx reply was read whole; the final reply follows
    REPLY,      // a final reply was read whole: status() and keepAlive()
    MALFORMED,  // the bytes are no reply, or too large: the connection must go
  };

  static const size_t kMaxReplyHeadBytes = 64 * 1024;

  // Reads on from `input`, draining what it has read, up to the end of the
  // input or of the next reply, whichever comes first.
  Step read(struct evbuffer* input);
  // The peer closed: true when that ends the reply being read (one whose
  // body runs up to the close); it is then complete, and not kept alive.
  bool endedByClose() const { return _reading == Reading::UNTIL_CLOSE; }
  // For the first reply on a new connection.
  void reset();

  int status() const { return _status; }
  bool keepAlive() const { return _keepAlive; }

 private:
  enum class Reading { STATUS, HEADERS, BODY, CHUNK_SIZE, CHUNK_DATA, CHUNK_END, TRAILER, UNTIL_CLOSE };

  bool readStatusLine(const std::string& line);
  void readHeaderLine(const std::string& line);
  // After the blank line that ends the headers: INTERIM or REPLY when the
  // reply ends there, MORE when a body follows.
  Step headersDone();
  Step replyDone();

  Reading _reading = Reading::STATUS;
  int _status = 0;
  bool _keepAlive = true;
  bool _chunked = false;
  bool _hasLength = false;
  size_t _remaining = 0;   // body or chunk bytes still to come
  size_t _headBytes = 0;   // size of the head (or trailer) read so far
  std::string _line;       // the line being read, kept from line to line
};

}  // namespace tavrix
