// Captures the lines written through the logging library while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace tavrix {
namespace test {

// Registers itself as a log sink for its whole lifetime and stores a copy of each message sent to
// it, with its severity. Logging threads append while a test reads, so one mutex guards the list,
// and the searches work on a snapshot of it.
class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity severity, const char* full_filename,
            const char* base_filename, int line, const struct ::tm* tm_time,
            const char* message, size_t message_len) override {
    std::lock_guard<std::mutex> lock(_mutex);
    // The text is copied by its given length, because the logger's buffer is not ours to keep
    // after the call.
    _lines.push_back({severity, std::string(message, message_len)});
  }

  struct Line {
    google::LogSeverity severity;
    std::string text;
  };

  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
  }
  // Whether some line at `severity` (or any severity when -1) contains `text`.
  bool contains(const std::string& text, int severity = -1) {
    // lines() takes the mutex itself, which is not recursive, so it must not be held here. The
    // severity has to match exactly: asking for warnings does not find errors.
    for (const Line& l : lines())
      if ((severity < 0 || l.severity == severity) &&
          l.text.find(text) != std::string::npos)
        return true;
    return false;
  }
  // Counts matching lines, not occurrences: a line holding `text` twice adds one.
  size_t count(const std::string& text, int severity = -1) {
    size_t n = 0;
    for (const Line& l : lines())
      if ((severity < 0 || l.severity == severity) &&
          l.text.find(text) != std::string::npos)
        ++n;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _lines.clear();
  }

 private:
  std::mutex _mutex;
  std::vector<Line> _lines;
};

}  // namespace test
}  // namespace tavrix
