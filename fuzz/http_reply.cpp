// Fuzz target: the HTTP client's reader of replies on any bytes, as a peer
// would send them on one connection. The bytes are read twice, all at once
// and in pieces of varied sizes (as the network may hand them over); both
// readings must find the same replies, each with a status that fits its
// kind, and end in the same state.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <event2/buffer.h>

#include "tavrix/ioprocessor/basichttp/libevent/HttpReplyReader.h"

namespace {

using tavrix::HttpReplyReader;

struct Found {
  HttpReplyReader::Step step;
  int status;
  bool keepAlive;
  bool operator==(const Found& o) const {
    return step == o.step && status == o.status && keepAlive == o.keepAlive;
  }
};

struct Reading {
  std::vector<Found> found;
  bool endedByClose = false;
  size_t left = 0;  // bytes not drained when the reading stopped
};

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "reply reader: %s\n", what);
  std::abort();
}

// Reads `data` handed over in pieces of the sizes `pieceOf` gives, up to
// the end or to the first malformed reply.
template <class PieceSize>
Reading readInPieces(const uint8_t* data, size_t size, PieceSize pieceOf) {
  Reading reading;
  HttpReplyReader reader;
  struct evbuffer* input = evbuffer_new();
  size_t at = 0;
  bool malformed = false;
  while (!malformed) {
    bool more = at < size;
    if (more) {
      size_t piece = pieceOf(at);
      if (piece > size - at) piece = size - at;
      evbuffer_add(input, data + at, piece);
      at += piece;
    }
    for (;;) {
      size_t before = evbuffer_get_length(input);
      HttpReplyReader::Step step = reader.read(input);
      check(evbuffer_get_length(input) <= before, "input grew");
      if (step == HttpReplyReader::Step::MORE) {
        // Whatever it waits for, it holds no more than a head's worth.
        check(evbuffer_get_length(input) <= HttpReplyReader::kMaxReplyHeadBytes,
              "waits on more than a head's worth of bytes");
        break;
      }
      reading.found.push_back({step, reader.status(), reader.keepAlive()});
      if (step == HttpReplyReader::Step::INTERIM)
        check(reader.status() >= 100 && reader.status() < 200, "interim status out of range");
      if (step == HttpReplyReader::Step::REPLY)
        check(reader.status() >= 200 && reader.status() <= 999, "final status out of range");
      if (step == HttpReplyReader::Step::MALFORMED) {
        malformed = true;
        break;
      }
    }
    if (!more) break;
  }
  reading.endedByClose = !malformed && reader.endedByClose();
  reading.left = evbuffer_get_length(input);
  evbuffer_free(input);
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reading whole = readInPieces(data, size, [size](size_t) { return size; });
  // Piece sizes from 1 to 64, following the bytes themselves, so that every
  // input has its own way of being cut.
  Reading pieces = readInPieces(data, size, [data](size_t at) {
    return static_cast<size_t>(data[at] % 64) + 1;
  });
  check(whole.found == pieces.found, "the replies depend on how the bytes were cut");
  check(whole.endedByClose == pieces.endedByClose, "the end state depends on the cut");
  bool malformed = !whole.found.empty() &&
                   whole.found.back().step == HttpReplyReader::Step::MALFORMED;
  if (!malformed) check(whole.left == pieces.left, "the bytes kept depend on the cut");
  return 0;
}
