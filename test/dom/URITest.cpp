// URIs: parts, default ports, decoded paths, text form and absoluteness.
#include <gtest/gtest.h>

#include "tavrix/dom/URI.h"

using tavrix::dom::URI;

TEST(DomURI, PartsPortsTextAndAbsoluteness) {
  // Each case gives the expected parts in the order they are checked below. The port is text, and
  // "0" means that none was given and the scheme has no default here.
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
    const char* asString;
    bool absolute;
  };
  // The text form is rebuilt from the parts: a default port stays out unless it was written, user
  // information is dropped, and the path appears decoded. In the path 100%25%zz, %25 becomes a
  // percent sign while %zz is not valid hex and stays, giving 100%%zz. A path starting with a
  // slash is not absolute without a scheme.
  const Case cases[] = {
      {"http://example.com/dir/doc.scxml", "http", "example.com", "80", "/dir/doc.scxml",
       "", "", "http://example.com/dir/doc.scxml", true},
      {"HTTP://h/x", "HTTP", "h", "80", "/x", "", "", "HTTP://h/x", true},
      {"https://h/x", "https", "h", "443", "/x", "", "", "https://h/x", true},
      {"http://h:8080/doc.scxml?a=1#top", "http", "h", "8080", "/doc.scxml", "a=1", "top",
       "http://h:8080/doc.scxml?a=1#top", true},
      {"http://user:pw@h:81", "http", "h", "81", "", "", "", "http://h:81", true},
      {"http://[::1]:9000/p", "http", "[::1]", "9000", "/p", "", "", "http://[::1]:9000/p", true},
      {"ftp://h/f", "ftp", "h", "0", "/f", "", "", "ftp://h/f", true},
      {"file:///tmp/x/doc.scxml", "file", "", "0", "/tmp/x/doc.scxml", "", "",
       "file:///tmp/x/doc.scxml", true},
      {"file:/tmp/a%20b.scxml", "file", "", "0", "/tmp/a b.scxml", "", "",
       "file:///tmp/a b.scxml", true},
      {"file:C:/doc.scxml", "file", "", "0", "C:/doc.scxml", "", "", "file://C:/doc.scxml", true},
      {"file:relative/doc.scxml", "file", "", "0", "relative/doc.scxml", "", "",
       "file://relative/doc.scxml", false},
      {"dir/doc.scxml", "", "", "0", "dir/doc.scxml", "", "", "dir/doc.scxml", false},
      {"/tmp/x.scxml", "", "", "0", "/tmp/x.scxml", "", "", "/tmp/x.scxml", false},
      {"/tmp/100%25%zz.scxml", "", "", "0", "/tmp/100%%zz.scxml", "", "",
       "/tmp/100%%zz.scxml", false},
      {"doc.scxml", "", "", "0", "doc.scxml", "", "", "doc.scxml", false},
      {"", "", "", "0", "", "", "", "", false},
  };
  for (const Case& c : cases) {
    URI u(c.text);
    // The scheme keeps the letter case it was written in, yet HTTP still gets the default port 80.
    EXPECT_EQ(u.scheme(), c.scheme) << c.text;
    EXPECT_EQ(u.host(), c.host) << c.text;
    EXPECT_EQ(u.port(), c.port) << c.text;
    EXPECT_EQ(u.path(), c.path) << c.text;
    EXPECT_EQ(u.query(), c.query) << c.text;
    EXPECT_EQ(u.fragment(), c.fragment) << c.text;
    EXPECT_EQ(u.as_string(), c.asString) << c.text;
    EXPECT_EQ(u.isAbsolute(), c.absolute) << c.text;
  }
  // port() returns 80 for both of these, so only this flag tells a written port from a default
  // one.
  EXPECT_FALSE(URI("http://h/x").hasExplicitPort());
  EXPECT_TRUE(URI("http://h:80/x").hasExplicitPort());
  EXPECT_EQ(URI().as_string(), "");
}

namespace {

// The directory of a document and a reference against it, built from the
// parts exactly as the interpreter builds them.
std::string authority(const URI& u) {
  std::string s;
  // The separator follows the scheme even when there is no host. A file path such as /tmp/x then
  // gets three slashes in a row.
  if (!u.scheme().empty()) s += u.scheme() + "://";
  if (!u.host().empty()) {
    s += u.host();
    // Default ports are written out too, so example.com becomes example.com:80 and the port counts
    // as explicit once the text is parsed again.
    if (u.port() != "0") s += ":" + u.port();
  }
  return s;
}

// Drops the last path segment along with its separator, and also the query and fragment, which are
// never copied. /a/b/doc.scxml gives /a/b, and /doc.scxml gives an empty path because the cut is
// at position 0.
URI toBase(const URI& u) {
  std::string s = authority(u);
  std::string path = u.path();
  size_t cut = path.find_last_of("/\\");
  // A path without any separator is kept whole, so a bare file name becomes its own base.
  s += cut == std::string::npos ? path : path.substr(0, cut);
  return URI(s);
}

URI toAbsolute(const URI& ref, const URI& base) {
  // Must come first: with an empty base the join below would put a slash in front of a relative
  // reference.
  if (base.as_string().empty()) return ref;
  // The slash is added in every case. It is needed because the base path has lost its trailing
  // one, and it doubles when the reference's path already starts with a slash.
  return URI(authority(base) + base.path() + "/" + ref.path());
}

}  // namespace

TEST(DomURI, BaseAndAbsoluteURIsFromTheParts) {
  URI base = toBase(URI("http://example.com/a/b/doc.scxml"));
  EXPECT_EQ(base.scheme(), "http");
  EXPECT_EQ(base.host(), "example.com");
  EXPECT_EQ(base.port(), "80");
  // The port was not in the source text; it became explicit when the base was put together from
  // its parts.
  EXPECT_TRUE(base.hasExplicitPort());
  EXPECT_EQ(base.path(), "/a/b");
  EXPECT_EQ(toAbsolute(URI("c.scxml"), base).as_string(),
            "http://example.com:80/a/b/c.scxml");

  URI rootBase = toBase(URI("http://example.com:8080/doc.scxml"));
  EXPECT_EQ(rootBase.port(), "8080");
  // An empty base path still joins correctly, since the added slash supplies the only separator.
  EXPECT_EQ(rootBase.path(), "");
  EXPECT_EQ(toAbsolute(URI("c.scxml"), rootBase).as_string(),
            "http://example.com:8080/c.scxml");

  URI fileBase = toBase(URI("file:///tmp/x/doc.scxml"));
  EXPECT_EQ(fileBase.scheme(), "file");
  EXPECT_EQ(fileBase.path(), "/tmp/x");
  EXPECT_TRUE(fileBase.isAbsolute());
  EXPECT_EQ(toAbsolute(URI("child.scxml"), fileBase).as_string(),
            "file:///tmp/x/child.scxml");

  // Without scheme and host the authority is empty, so the base is just the text before the slash.
  URI relBase = toBase(URI("dir/doc.scxml"));
  EXPECT_EQ(relBase.as_string(), "dir");
  EXPECT_FALSE(relBase.isAbsolute());

  // Only the reference's path is used; an empty base leaves it alone.
  EXPECT_EQ(toAbsolute(URI("http://other/c.scxml?q#f"), rootBase).as_string(),
            "http://example.com:8080//c.scxml");
  EXPECT_EQ(toAbsolute(URI("c.scxml"), URI()).as_string(), "c.scxml");
}
