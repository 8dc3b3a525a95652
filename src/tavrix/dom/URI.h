// URIs as the interpreter reads them: parts, default ports, absoluteness.
#pragma once

#include <string>

namespace tavrix {
namespace dom {

class URI {
 public:
  URI() = default;
  explicit URI(const std::string& text);

  const std::string& scheme() const { return _scheme; }
  const std::string& host() const { return _host; }
  // The port written in the text, else "80" for http, "443" for https and "0"
  // for any other scheme (also when there is no scheme).
  std::string port() const;
  bool hasExplicitPort() const { return !_port.empty(); }
  const std::string& path() const { return _path; }  // percent-decoded
  const std::string& query() const { return _query; }
  const std::string& fragment() const { return _fragment; }

  // Text form rebuilt from the parts: scheme "://" when there is a scheme,
  // host and ":" + written port when there is a host, path, "?" query,
  // "#" fragment. Empty for an empty URI.
  std::string as_string() const;

  // A scheme and a host, or a "file" URI whose path starts with "/" or has
  // ":" as its second character.
  bool isAbsolute() const;

 private:
  std::string _scheme, _host, _port, _path, _query, _fragment;
};

}  // namespace dom
}  // namespace tavrix
