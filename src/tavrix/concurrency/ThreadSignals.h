// Signal set-up shared by every thread the library starts.
#pragma once

namespace tavrix {
namespace concurrency {

// Blocks SIGPIPE in the calling thread only, so that a write into a socket
// whose peer has gone fails with EPIPE instead of ending the host process.
// The host's process-wide dispositions stay as they are; each thread the
// library starts calls this first.
void blockBrokenPipeSignal();

}  // namespace concurrency
}  // namespace tavrix
