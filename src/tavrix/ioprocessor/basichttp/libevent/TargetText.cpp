// Masking the userinfo of a send target for log lines.
#include "tavrix/ioprocessor/basichttp/libevent/TargetText.h"

namespace tavrix {

std::string loggedTarget(const std::string& target) {
  // The authority follows "//", either right after "scheme:" or at the very
  // start (a reference without scheme); any other "//" is part of a path.
  size_t start = std::string::npos;
  size_t colon = target.find(':');
  size_t slashes = target.find("//");
  if (slashes == 0) {
    start = 2;
  } else if (colon != std::string::npos && slashes == colon + 1 &&
             target.find_first_of("/?#") > colon) {
    start = colon + 3;
  }
  if (start == std::string::npos) return target;
  size_t end = target.find_first_of("/?#", start);
  if (end == std::string::npos) end = target.size();
  // The last '@' ends the userinfo: a parser that took the first one would
  // still find no host before it that this leaves unmasked.
  size_t at = target.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return target;
  return target.substr(0, start) + "***" + target.substr(at);
}

}  // namespace tavrix
