// Reading documents from local files and from http(s) servers (libcurl).
#include "tavrix/dom/Resolver.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "tavrix/dom/PercentDecoding.h"

namespace tavrix {
namespace dom {

namespace {

// No document is allowed to be larger than this, remote or local.
const size_t kMaxDocumentBytes = 64u * 1024u * 1024u;
const long kMaxRedirects = 5;
const long kDefaultTimeoutMs = 10000;

// The prefix must be given in lower case, since only the characters of s are lowered before
// comparing.
bool startsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

ResolveResult failure(const std::string& why) {
  ResolveResult r;
  r.error = why;
  return r;
}

// The local path a "file:" URL names, or an error.
bool fileUrlPath(const std::string& url, std::string* path, std::string* error) {
  std::string rest = url.substr(5);  // after "file:"
  // Query and fragment are cut before decoding, so an escaped "%23" in a file name ends up as "#"
  // in the path instead of cutting the name short.
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.erase(cut);
  if (rest.compare(0, 2, "//") == 0) {
    size_t slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos
                                                                  : slash - 2);
    // The length test makes this a whole match, so "localhost.example" counts as another host.
    bool local = host.empty() ||
                 (host.size() == 9 && startsWithNoCase(host, "localhost"));
    if (!local) {
      *error = "file URL names another host: " + url;
      return false;
    }
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  *path = detail::percentDecode(rest);
  if (path->empty()) {
    *error = "file URL without a path: " + url;
    return false;
  }
  return true;
}

// Reads a regular file whole. Opening does not block (a FIFO or a device
// named by a document must not stall or flood the reader).
ResolveResult readFile(const std::string& path) {
  if (path.empty()) return failure("no such file: empty path");
  // A decoded "%00" would cut the name short and open another file.
  if (path.find('\0') != std::string::npos)
    return failure("no such file: the name holds a NUL byte");
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return failure("cannot open " + path + ": " + std::strerror(errno));
  // The open descriptor is examined, not the path, so type and size belong to the very file that
  // is read even if the name is replaced meanwhile.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first because close() may overwrite errno.
    int e = errno;
    ::close(fd);
    return failure("cannot read " + path + ": " + std::strerror(e));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failure(path + " is a directory");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure(path + " is not a regular file");
  }
  if (static_cast<unsigned long long>(st.st_size) > kMaxDocumentBytes) {
    ::close(fd);
    return failure(path + " is larger than the document size limit");
  }
  ResolveResult r;
  r.bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return failure("cannot read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    // The size from fstat is only a snapshot; a file that grows while it is read is stopped here.
    if (r.bytes.size() + static_cast<size_t>(n) > kMaxDocumentBytes) {
      ::close(fd);
      return failure(path + " is larger than the document size limit");
    }
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  r.ok = true;
  return r;
}

struct Download {
  std::string bytes;
  bool tooLarge = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  Download* d = static_cast<Download*>(user);
  size_t n = size * count;
  if (d->bytes.size() + n > kMaxDocumentBytes) {
    // libcurl reports the abort as a plain write error, so this flag is what lets fetch name the
    // size limit as the cause.
    d->tooLarge = true;
    return 0;  // aborts the transfer
  }
  d->bytes.append(data, n);
  return n;
}

ResolveResult fetch(const std::string& url, long timeoutMs) {
  static std::once_flag once;
  static CURLcode initCode = CURLE_OK;
  // The process-wide set-up runs once even when several threads fetch together. Its result is
  // kept, so a failure here also fails later fetches.
  std::call_once(once, [] { initCode = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (initCode != CURLE_OK) return failure("HTTP client could not be initialised");
  // To libcurl a total time-out of 0 means no limit, so zero and negative values become the
  // default and the transfer stays bounded.
  if (timeoutMs <= 0) timeoutMs = kDefaultTimeoutMs;

  CURL* curl = curl_easy_init();
  if (!curl) return failure("HTTP client could not be initialised");
  Download d;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to the same protocols, so an answer cannot lead the fetch on to a "file:"
  // URL.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  // This refuses a document whose announced length is over the limit; onData counts the bytes for
  // answers that announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(kMaxDocumentBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tavrix");
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status has to be read before the cleanup below frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  if (d.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    return failure(url + ": document is larger than the size limit");
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return failure(url + ": " + why);
  }
  // libcurl counts an HTTP error answer as a completed transfer, so without this test the body of
  // a 404 page would be returned as the document.
  if (status >= 400)
    return failure(url + ": HTTP status " + std::to_string(status));
  ResolveResult r;
  r.ok = true;
  r.bytes = std::move(d.bytes);
  return r;
}

}  // namespace

bool isRemote(const std::string& systemId) {
  return startsWithNoCase(systemId, "http://") ||
         startsWithNoCase(systemId, "https://");
}

ResolveResult resolve(const std::string& systemId, long timeoutMs) {
  if (systemId.empty()) return failure("no such file: empty system id");
  if (isRemote(systemId)) return fetch(systemId, timeoutMs);
  if (startsWithNoCase(systemId, "file:")) {
    std::string path, error;
    if (!fileUrlPath(systemId, &path, &error)) return failure(error);
    return readFile(path);
  }
  // A plain path is opened exactly as written: "a%20b.xml" keeps its "%20" here, while in a
  // "file:" URL it would be decoded.
  return readFile(systemId);
}

ResolveResult resolve(const InputSource& source, long timeoutMs) {
  // The flag decides, not the content, so an empty byte stream succeeds with empty bytes.
  if (source.hasByteStream) {
    ResolveResult r;
    r.ok = true;
    r.bytes = source.byteStream;
    return r;
  }
  return resolve(source.systemId, timeoutMs);
}

}  // namespace dom
}  // namespace tavrix
