/*
 * Evaluates conditional request headers in a fixed order. Each check reports absent, true or
 * false, and evaluatePreconditions stops at the first false answer that decides the reply. Both
 * public list matchers share listMatches, which takes the strong or weak comparison as a callable.
 * Dates go through parseHttpDate, and an unreadable date counts the same as an absent header.
 */
#include "http/preconditions.h"

#include "http/http_date.h"

namespace varnoke::http {
namespace {

enum class Condition { kAbsent, kTrue, kFalse };

bool isOws(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isOws(s.front())) s.remove_prefix(1);
  return s;
}

// Reads one entity tag (W/"..." or "...") at the start of `s`: the tag with its quotes and
// prefix, and advances `s` past it. Empty when `s` does not start with a well-formed tag.
std::string_view scanEtag(std::string_view& s) {
  size_t pos = 0;
  // The optional weak prefix stays part of the returned tag, so W/"x" yields all five bytes and
  // isWeak can still see it.
  if (s.starts_with("W/")) pos = 2;
  if (pos >= s.size() || s[pos] != '"') return {};
  // Bytes 0x80 and above pass as obs-text. A control byte, space or DEL inside the quotes makes
  // the whole tag unreadable, and so does a missing closing quote.
  for (size_t i = pos + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      const std::string_view tag = s.substr(0, i + 1);
      s.remove_prefix(i + 1);
      return tag;
    }
    // etagc = %x21 / %x23-7E / obs-text
    if (c < 0x21 || c == 0x7f) return {};
  }
  return {};
}

bool isWeak(std::string_view tag) { return tag.starts_with("W/"); }

std::string_view opaque(std::string_view tag) { return isWeak(tag) ? tag.substr(2) : tag; }

// A weak tag on either side fails, so W/"a" never strongly matches even itself. An empty etag (no
// ETag) never equals a scanned tag.
bool strongMatch(std::string_view a, std::string_view b) {
  return !a.empty() && !isWeak(a) && !isWeak(b) && a == b;
}

// Only the opaque parts are compared: W/"a" and "a" match, while an empty etag matches nothing
// here.
bool weakMatch(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && opaque(a) == opaque(b);
}

// Walks the list; a malformed element ends the walk (what came before still counts).
template <class Match>
bool listMatches(std::string_view list, std::string_view etag, Match match) {
  while (true) {
    list = trimLeft(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    const std::string_view tag = scanEtag(list);
    // An unreadable element such as a bare token ends the walk as a non-match, even if a later
    // element would have matched.
    if (tag.empty()) return false;
    if (match(tag, etag)) return true;
  }
}

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

// The header's date, or nullopt when absent or unreadable.
std::optional<std::time_t> headerDate(const Headers& h, std::string_view name) {
  const std::string* v = h.find(name);
  if (v == nullptr || v->empty()) return std::nullopt;
  return parseHttpDate(*v);
}

Condition checkIfMatch(const Headers& h, std::string_view etag) {
  const std::string* v = h.find("If-Match");
  if (v == nullptr || v->empty()) return Condition::kAbsent;
  return etagListMatchesStrong(*v, etag) ? Condition::kTrue : Condition::kFalse;
}

Condition checkIfUnmodifiedSince(const Headers& h, std::optional<std::time_t> modTime) {
  if (!modTime) return Condition::kAbsent;
  const auto date = headerDate(h, "If-Unmodified-Since");
  if (!date) return Condition::kAbsent;
  // Equal seconds count as unmodified: a modTime of 1000 against a header date of 1000 gives
  // kTrue.
  return *modTime <= *date ? Condition::kTrue : Condition::kFalse;
}

Condition checkIfNoneMatch(const Headers& h, std::string_view etag) {
  const std::string* v = h.find("If-None-Match");
  if (v == nullptr || v->empty()) return Condition::kAbsent;
  return etagListMatchesWeak(*v, etag) ? Condition::kFalse : Condition::kTrue;
}

Condition checkIfModifiedSince(const Headers& h, std::optional<std::time_t> modTime,
                               std::string_view method) {
  if (!isGetOrHead(method) || !modTime) return Condition::kAbsent;
  const auto date = headerDate(h, "If-Modified-Since");
  if (!date) return Condition::kAbsent;
  // The resource counts as unchanged when it is no newer than the client's copy, so the same
  // second gives kFalse and thus a 304.
  return *modTime <= *date ? Condition::kFalse : Condition::kTrue;
}

Condition checkIfRange(const Headers& h, std::string_view etag, std::optional<std::time_t> modTime,
                       std::string_view method) {
  if (!isGetOrHead(method)) return Condition::kAbsent;
  const std::string* v = h.find("If-Range");
  if (v == nullptr || v->empty()) return Condition::kAbsent;
  std::string_view rest = trimLeft(*v);
  const std::string_view tag = scanEtag(rest);
  // An entity-tag If-Range needs a strong match, so a weak tag on either side disallows the Range.
  if (!tag.empty()) return strongMatch(tag, etag) ? Condition::kTrue : Condition::kFalse;
  // A date validator only matches the exact second of a known modification time.
  if (!modTime) return Condition::kFalse;
  const auto date = parseHttpDate(*v);
  return date && *date == *modTime ? Condition::kTrue : Condition::kFalse;
}

}  // namespace

bool etagListMatchesStrong(std::string_view list, std::string_view etag) {
  return listMatches(list, etag, strongMatch);
}

bool etagListMatchesWeak(std::string_view list, std::string_view etag) {
  return listMatches(list, etag, weakMatch);
}

PreconditionResult evaluatePreconditions(const Headers& request, std::string_view etag,
                                         std::optional<std::time_t> modTime,
                                         std::string_view method) {
  // A zero time is treated as unknown, so the date headers are skipped and a date-valued If-Range
  // disallows the Range.
  if (modTime && *modTime == 0) modTime.reset();

  Condition c = checkIfMatch(request, etag);
  // If-Unmodified-Since is read only when If-Match is absent, so a true If-Match outranks it.
  if (c == Condition::kAbsent) c = checkIfUnmodifiedSince(request, modTime);
  if (c == Condition::kFalse) return {PreconditionOutcome::kPreconditionFailed, false};

  switch (checkIfNoneMatch(request, etag)) {
    case Condition::kFalse:
      return {isGetOrHead(method) ? PreconditionOutcome::kNotModified
                                  : PreconditionOutcome::kPreconditionFailed,
              false};
    case Condition::kAbsent:
      // If-Modified-Since counts only when If-None-Match is absent; an If-None-Match that is
      // present but does not match skips the date check.
      if (checkIfModifiedSince(request, modTime, method) == Condition::kFalse) {
        return {PreconditionOutcome::kNotModified, false};
      }
      break;
    case Condition::kTrue:
      break;
  }

  PreconditionResult result;
  result.rangeAllowed = checkIfRange(request, etag, modTime, method) != Condition::kFalse;
  return result;
}

}  // namespace varnoke::http
