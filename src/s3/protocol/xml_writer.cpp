/*
 * Produces XML text, either into a caller's string or through an own buffer that is handed to a
 * sink whenever it reaches the chosen size. Each writing call appends to out_, then maybeFlush
 * passes a full buffer on. start pushes element names on a stack that end and endAll pop to write
 * the closing tags. Text is escaped so that any byte sequence gives well-formed output, with
 * U+FFFD for what XML cannot hold. After the sink fails once, later flushes drop the buffer and
 * keep returning that failure.
 */
#include "s3/protocol/xml_writer.h"

#include <array>
#include <cstdint>

#include "s3/protocol/xml_chars.h"

namespace varnoke::s3 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string_view asciiEscape(char c) {
  switch (c) {
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\t':
      return "&#x9;";
    case '\n':
      return "&#xA;";
    case '\r':
      return "&#xD;";
    default:
      // Every other byte gives an empty view, which the caller keeps as it is or replaces.
      return {};
  }
}

// Bytes that can stand in XML text as they are: printable ASCII but " ' & < >.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  // 0x7F (DEL) is left out of the plain range.
  for (int c = 0x20; c < 0x7f; ++c) plain[static_cast<size_t>(c)] = true;
  for (char c : {'"', '\'', '&', '<', '>'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view text) {
  // Runs of plain bytes (most texts are nothing else) are appended in one piece; only the
  // bytes between them are looked at one by one.
  size_t plainStart = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && kPlainBytes[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::string_view replacement;
    size_t width = 1;
    if (c < 0x80) {
      replacement = asciiEscape(text[i]);
      // Other control bytes below 0x20, such as 0x01, cannot appear in XML 1.0 and become U+FFFD.
      if (replacement.empty() && c < 0x20) replacement = kReplacement;
    } else {
      // A valid character XML allows gets no replacement and stays inside the plain run. An
      // invalid byte has width 1, so a lone 0xC3 becomes exactly one U+FFFD.
      Utf8Char d = decodeUtf8(text.substr(i));
      width = d.width;
      if (!d.valid || !isXmlChar(d.codePoint)) replacement = kReplacement;
    }
    if (!replacement.empty()) {
      out.append(text.substr(plainStart, i - plainStart));
      out.append(replacement);
      // The next plain run starts after the replaced bytes, so they are never copied as they are.
      plainStart = i + width;
    }
    i += width;
  }
  out.append(text.substr(plainStart));
}

XmlWriter::XmlWriter(std::string& out) : out_(&out) {}

XmlWriter::XmlWriter(Sink sink, size_t bufferSize)
    : out_(&buffer_), sink_(std::move(sink)), bufferSize_(bufferSize) {
  // The headroom lets a single append run past bufferSize_ before maybeFlush empties the buffer.
  buffer_.reserve(bufferSize_ + 256);
}

// The destructor's flush result is dropped; a caller that needs the status calls flush itself, as
// sendXmlStream does.
XmlWriter::~XmlWriter() { flush(); }

void XmlWriter::declaration() {
  out_->append(kXmlDeclaration);
  maybeFlush();
}

void XmlWriter::start(std::string_view name, std::string_view xmlns) {
  out_->push_back('<');
  out_->append(name);
  if (!xmlns.empty()) {
    out_->append(" xmlns=\"");
    appendXmlEscaped(*out_, xmlns);
    out_->push_back('"');
  }
  out_->push_back('>');
  open_.emplace_back(name);
  maybeFlush();
}

void XmlWriter::end() {
  // An end with no open element writes nothing.
  if (open_.empty()) return;
  out_->append("</");
  out_->append(open_.back());
  out_->push_back('>');
  open_.pop_back();
  maybeFlush();
}

void XmlWriter::text(std::string_view text) {
  appendXmlEscaped(*out_, text);
  maybeFlush();
}

void XmlWriter::element(std::string_view name, std::string_view text) {
  // A leaf never needs the open-element stack: written in one go.
  std::string& out = *out_;
  out.push_back('<');
  out.append(name);
  out.push_back('>');
  appendXmlEscaped(out, text);
  out.append("</");
  out.append(name);
  out.push_back('>');
  maybeFlush();
}

void XmlWriter::raw(std::string_view xml) {
  out_->append(xml);
  maybeFlush();
}

void XmlWriter::endAll() {
  while (!open_.empty()) end();
}

Status XmlWriter::flush() {
  if (!sink_) return status_;
  // The sink is not called again once it has failed, but the buffer is still cleared so it does
  // not grow.
  if (status_ && !buffer_.empty()) status_ = sink_(buffer_);
  buffer_.clear();
  return status_;
}

void XmlWriter::maybeFlush() {
  if (sink_ && buffer_.size() >= bufferSize_) flush();
}

}  // namespace varnoke::s3
