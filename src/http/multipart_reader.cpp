/*
 * Splits a streamed multipart body into parts. openBody finds the first boundary line and learns
 * whether lines end in CRLF or LF. readHead collects one part's header block, and readContent
 * hands out content runs up to the next delimiter. nextPart drives these steps through state_: it
 * opens the body on the first call, drains any unread content, and then reads the next head. Every
 * failure passes through failWith, which stores the error so that later calls to nextPart and
 * readContent return it again.
 */
#include "http/multipart_reader.h"

#include <fmt/format.h>

#include "http/headers.h"
#include "http/mime_header.h"

namespace varnoke::http {
namespace {

constexpr size_t kMaxBoundaryBytes = 200;
// Blanks allowed after a boundary before its line end (transport padding).
constexpr size_t kMaxPadding = 128;

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimTrailingBlanks(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

// Allows printable ASCII except space and the separators below, so a header name containing a
// blank, "/" or "=" fails the part.
bool isHeaderNameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\':
    case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  auto header = parseMimeHeader(contentType);
  if (!header || !header->value.starts_with("multipart/")) return std::nullopt;
  const std::string* boundary = header->param("boundary");
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundaryBytes) return std::nullopt;
  // The explicit length of 3 puts the NUL into the searched set; without it the literal would stop
  // before the NUL.
  if (boundary->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return *boundary;
}

MultipartReader::MultipartReader(BodyReader& body, std::string_view boundary,
                                 MultipartLimits limits)
    : in_(body), dashBoundary_("--" + std::string(boundary)), limits_(limits) {
  // This starts from the CRLF default. openBody rebuilds it once the first boundary line shows the
  // line end.
  delimiter_ = newline_ + dashBoundary_;
}

std::unexpected<Error> MultipartReader::failWith(Error e) {
  state_ = State::kFailed;
  error_ = std::move(e);
  return std::unexpected(error_);
}

std::unexpected<Error> MultipartReader::malformed(std::string_view what) {
  return failWith(Error{fmt::format("multipart body: {}", what)});
}

// Skips the preamble up to the first boundary line, which also tells how lines end.
Status MultipartReader::openBody() {
  const std::string closing = dashBoundary_ + "--";
  // This is the longest line that can still be a boundary. For boundary "x": "--x--" (5) + 128 + 2
  // = 135. Longer lines come back as kTooLong.
  const size_t lineLimit = closing.size() + kMaxPadding + 2;
  size_t seen = 0;
  bool atLineStart = true;
  for (;;) {
    auto line = in_.readLine(lineLimit);
    if (!line) return failWith(line.error());
    std::string_view text = line->text;
    const bool complete = line->end == BufferedBodyReader::LineEnd::kNewline;
    // Only the start of a line can be a boundary. After a piece that did not end in a newline, the
    // next piece continues that line and is not tested.
    if (atLineStart && line->end != BufferedBodyReader::LineEnd::kTooLong) {
      const bool cr = text.ends_with('\r');
      if (cr) text.remove_suffix(1);
      text = trimTrailingBlanks(text);
      // The opening boundary must end in a newline, while the closing one may end the body without
      // one.
      if (text == dashBoundary_ && complete) {
        newline_ = cr ? "\r\n" : "\n";
        delimiter_ = newline_ + dashBoundary_;
        state_ = State::kHeaders;
        return {};
      }
      if (text == closing) {  // a form without parts
        state_ = State::kDone;
        return {};
      }
    }
    if (line->end == BufferedBodyReader::LineEnd::kEndOfBody) {
      return malformed("no opening boundary");
    }
    // Counts preamble bytes with their line ends. Passing maxPreambleBytes fails the body even
    // before it ends.
    seen += line->text.size() + (complete ? 1 : 0);
    if (seen > limits_.maxPreambleBytes) return malformed("no opening boundary");
    atLineStart = complete;
  }
}

Result<PartHead> MultipartReader::readHead() {
  PartHead head;
  bool haveDisposition = false;
  bool haveType = false;
  // A header is stored only when the next one begins or the block ends, so that continuation lines
  // can still add to its value.
  std::string name;  // the header being read (continuation lines add to it)
  std::string value;
  auto keep = [&] {
    // Names match without regard to case. Only the first Content-Disposition and the first
    // Content-Type are kept, and later ones are ignored.
    if (!haveDisposition && iequals(name, "Content-Disposition")) {
      head.contentDisposition = value;
      haveDisposition = true;
    } else if (!haveType && iequals(name, "Content-Type")) {
      head.contentType = value;
      haveType = true;
    }
  };

  size_t used = 0;
  for (;;) {
    if (used >= limits_.maxPartHeaderBytes) return malformed("part header too large");
    // The line limit shrinks with each line, so the whole block stays within maxPartHeaderBytes.
    // With 16384 bytes and a first line of 100 bytes, the next line may take 16283.
    auto line = in_.readLine(limits_.maxPartHeaderBytes - used);
    if (!line) return failWith(line.error());
    if (line->end == BufferedBodyReader::LineEnd::kTooLong) {
      return malformed("part header too large");
    }
    if (line->end == BufferedBodyReader::LineEnd::kEndOfBody) {
      return malformed("body ended inside a part header");
    }
    // The +1 counts the LF; a CR is still part of text.
    used += line->text.size() + 1;
    std::string_view text = line->text;
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (text.empty()) break;
    // A line starting with a blank continues the previous header and is joined to it with one
    // space.
    if (isSpaceOrTab(text.front())) {
      if (name.empty()) return malformed("part header line is not a header");
      value += ' ';
      value.append(trimOws(text));
      continue;
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return malformed("part header line is not a header");
    }
    for (char c : text.substr(0, colon)) {
      if (!isHeaderNameChar(c)) return malformed("part header line is not a header");
    }
    if (!name.empty()) keep();
    name.assign(text.substr(0, colon));
    value.assign(trimOws(text.substr(colon + 1)));
  }
  if (!name.empty()) keep();
  return head;
}

Result<std::optional<PartHead>> MultipartReader::nextPart() {
  if (state_ == State::kFailed) return std::unexpected(error_);
  if (state_ == State::kStart) {
    if (auto opened = openBody(); !opened) return std::unexpected(opened.error());
  }
  // Lets nextPart be called in the middle of a part: the content that is left is read and dropped.
  while (state_ == State::kContent) {
    auto rest = readContent();
    if (!rest) return std::unexpected(rest.error());
    if (rest->empty()) break;
  }
  if (state_ == State::kDone) return std::nullopt;
  // Counted before the head is read, so the part after maxParts fails.
  if (++parts_ > limits_.maxParts) {
    return malformed(fmt::format("more than {} parts", limits_.maxParts));
  }
  auto head = readHead();
  if (!head) return std::unexpected(head.error());
  state_ = State::kContent;
  return std::optional<PartHead>(std::move(*head));
}

Result<std::string_view> MultipartReader::readContent() {
  if (state_ == State::kFailed) return std::unexpected(error_);
  // Outside a part's content, as after a boundary or the closing one, this reports the end of
  // content.
  if (state_ != State::kContent) return std::string_view();
  for (;;) {
    auto run = in_.readUntil(delimiter_);
    if (!run) return failWith(run.error());
    if (!run->delimited) {
      if (run->data.empty()) return malformed("body ended before the closing boundary");
      return run->data;
    }
    // Content before the delimiter is returned first. The next call then finds the delimiter at
    // the front, with no data before it.
    if (!run->data.empty()) return run->data;

    // At a delimiter: a boundary line, the closing boundary, or content that only begins
    // like one (the boundary followed by other characters).
    const size_t want = delimiter_.size() + kMaxPadding + newline_.size();
    auto peeked = in_.peek(want);
    if (!peeked) return failWith(peeked.error());
    const std::string_view after = peeked->substr(delimiter_.size());
    // "--" right after the delimiter closes the body; nothing after it is read.
    if (after.starts_with("--")) {
      in_.skip(delimiter_.size() + 2);
      state_ = State::kDone;
      return std::string_view();
    }
    size_t blanks = 0;
    while (blanks < after.size() && isSpaceOrTab(after[blanks])) ++blanks;
    const std::string_view rest = after.substr(blanks);
    if (rest.starts_with(newline_)) {
      // For delimiter "\r\n--x" followed by two blanks and CRLF, this skips 5 + 2 + 2 = 9 bytes,
      // so the next read starts at the part's headers.
      in_.skip(delimiter_.size() + blanks + newline_.size());
      state_ = State::kHeaders;
      return std::string_view();
    }
    // If the body ended where only a line end, "-", or nothing yet could follow, a boundary was
    // cut short. Other bytes, as in "--xA", are content.
    const bool bodyEnded = peeked->size() < want;
    if (bodyEnded && (rest.empty() || std::string_view(newline_).starts_with(rest) ||
                      rest == "-")) {
      return malformed("body ended before the closing boundary");
    }
    // Not a boundary: its first byte is content, and the search goes on after it.
    const std::string_view first = peeked->substr(0, 1);
    // Skipping one byte rather than the whole match leaves every later position open to the next
    // search.
    in_.skip(1);
    return first;
  }
}

}  // namespace varnoke::http
