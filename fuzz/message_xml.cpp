// Fuzz target: the reader of the XML message form (Event::fromXML) on any
// bytes, and a round trip of what it read through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavrix/Message.h"

namespace {

void expectSame(const char* what, const std::string& read, const std::string& again) {
  if (read == again) return;
  std::fprintf(stderr, "round trip changed the %s: read \"%s\", read again \"%s\"\n", what,
               read.c_str(), again.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tavrix::Event read = tavrix::Event::fromXML(text);

  // A send request carries both fields the reader recovers; written with a
  // payload (which the reader skips) made of what was read.
  tavrix::SendRequest written;
  written.name = read.name;
  written.sendid = read.sendid;
  written.origin = read.sendid;
  written.compound["name"] = tavrix::Data(read.name, tavrix::Data::VERBATIM);
  const tavrix::Event again = tavrix::Event::fromXML(written.toXMLString());
  expectSame("name", read.name, again.name);
  expectSame("send id", read.sendid, again.sendid);

  // The send request's reader is the event's.
  const tavrix::SendRequest asRequest = tavrix::SendRequest::fromXML(text);
  expectSame("name (as a send request)", read.name, asRequest.name);
  expectSame("send id (as a send request)", read.sendid, asRequest.sendid);
  return 0;
}
