// How a send target is written into log lines: with the credentials that a
// URL may carry ("user:secret@" before the host) masked, so that the log
// never holds them.
#pragma once

#include <string>

namespace tavrix {

// The target with the userinfo of its authority, if any, replaced by "***":
// "http://user:secret@host/x" becomes "http://***@host/x". A target without
// an authority ("//" after the scheme, or at its start) is returned as it is.
std::string loggedTarget(const std::string& target);

}  // namespace tavrix
