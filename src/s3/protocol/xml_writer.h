// A small streaming XML writer for S3 reply documents: no indentation, explicit open and
// close, text escaped the way S3 clients expect. Writes into a string, or through a buffer
// into a sink so long listings go out while they are produced.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnoke::s3 {

// The declaration line that starts every XML reply, with its newline.
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The default namespace of every S3 document except the error document.
inline constexpr std::string_view kS3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

// Appends `text` escaped for element content or an attribute value: & < > " ' become
// &amp; &lt; &gt; &#34; &#39;, tab, line feed and carriage return become &#x9; &#xA; &#xD;,
// and every byte of invalid UTF-8 and every character XML cannot hold (other control
// characters, U+FFFE, U+FFFF) becomes U+FFFD.
void appendXmlEscaped(std::string& out, std::string_view text);

class XmlWriter {
 public:
  // Receives each chunk of output in order. A failure stops the writer: later output is
  // dropped and status() reports the first failure.
  using Sink = std::function<Status(std::string_view)>;

  // Appends to `out`, which must outlive the writer.
  explicit XmlWriter(std::string& out);
  // Hands output to `sink` in chunks of about `bufferSize` bytes; flush() sends the rest.
  explicit XmlWriter(Sink sink, size_t bufferSize = 4096);
  // Flushes what is buffered (a failure is kept in status() only).
  ~XmlWriter();
  XmlWriter(const XmlWriter&) = delete;
  XmlWriter& operator=(const XmlWriter&) = delete;

  void declaration();
  // Opens element `name`; with `xmlns` not empty it gets that default namespace.
  void start(std::string_view name, std::string_view xmlns = {});
  // Closes the innermost open element.
  void end();
  void text(std::string_view text);
  // <name>text</name>; an empty text gives <name></name>.
  void element(std::string_view name, std::string_view text);
  // Closes every element still open.
  void endAll();
  // Appends `xml`, which must be well-formed XML already escaped (such as another writer's
  // output), as it is.
  void raw(std::string_view xml);

  // Sends buffered output to the sink; the first failure so far, if any.
  Status flush();
  const Status& status() const { return status_; }
  size_t depth() const { return open_.size(); }

 private:
  void maybeFlush();

  std::string* out_;  // the target: the caller's string, or buffer_ for a sink
  std::string buffer_;
  Sink sink_;
  size_t bufferSize_ = 0;
  std::vector<std::string> open_;
  Status status_;
};

}  // namespace varnoke::s3
