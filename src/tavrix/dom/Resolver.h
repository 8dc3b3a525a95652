// Opens documents named by "file" URLs, plain paths and http(s) URLs.
#pragma once

#include <string>

namespace tavrix {
namespace dom {

// Where a document comes from: a system id (URL or path) to open, or the
// bytes themselves.
struct InputSource {
  InputSource() = default;
  static InputSource fromSystemId(const std::string& id) {
    InputSource s; s.systemId = id; return s;
  }
  static InputSource fromBytes(const std::string& text) {
    InputSource s; s.byteStream = text; s.hasByteStream = true; return s;
  }
  std::string systemId;
  std::string byteStream;
  bool hasByteStream = false;
};

struct ResolveResult {
  bool ok = false;
  std::string bytes;  // the whole content when ok
  std::string error;  // why it could not be read otherwise
};

// Reads the whole resource. http(s) URLs are fetched with a bounded time-out
// (`timeoutMs` for the whole transfer); anything else is a local file: a
// "file:" URL or a path, relative paths taken from the working directory.
ResolveResult resolve(const std::string& systemId, long timeoutMs = 10000);

// Opens an input source: its bytes when it carries them, else resolve() of
// its system id.
ResolveResult resolve(const InputSource& source, long timeoutMs = 10000);

// Rough check whether the text names an http or https resource.
bool isRemote(const std::string& systemId);

}  // namespace dom
}  // namespace tavrix
