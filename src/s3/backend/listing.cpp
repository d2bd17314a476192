// Object listing of the backend: one page of the `objects` rows of a bucket's owner whose keys
// begin with a prefix, in byte order, with keys that hold the delimiter after the prefix rolled
// up into common prefixes. Rows are read in batches by key range (never LIKE, so "%" and "_"
// in a prefix are ordinary characters), starting after the page's marker and stopping once the
// page is full; the keys under a common prefix are skipped as one range instead of being read
// one by one. So a page costs its own rows, whatever the size of the bucket.
#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/civil_time.h"
#include "core/log.h"
#include "s3/backend/missing_etag.h"
#include "s3/backend/s3_backend.h"
#include "store/store.h"

namespace varnoke::s3 {
namespace {

constexpr std::string_view kSuperUser = "root";

// Most rows read per query. The reader connection is given back between queries, so a slow
// client never holds one while its reply is written.
constexpr int64_t kBatchRows = 1000;

// The least byte string greater than every string that begins with `prefix`: drop trailing
// 0xFF bytes, then increment the last byte. None when no such bound exists (an empty prefix,
// or one made only of 0xFF bytes).
std::optional<std::string> prefixSuccessor(std::string_view prefix) {
  std::string next(prefix);
  while (!next.empty() && static_cast<unsigned char>(next.back()) == 0xFF) next.pop_back();
  if (next.empty()) return std::nullopt;
  next.back() = static_cast<char>(static_cast<unsigned char>(next.back()) + 1);
  return next;
}

struct ListedRow {
  std::string key;
  int64_t size = 0;
  std::string etag;
  bool etagMissing = false;  // NULL: the panel's uploads store no tag
  std::time_t lastModified = 0;
};

// Where the next query starts: at `key` itself (inclusive) or just after it.
struct ScanStart {
  std::string key;
  bool inclusive = true;
};

// One step of the scan: the contents rows read in key order, up to the first row that falls
// under a common prefix (which ends the step) or the step's row limit. `rowsRead` and
// `lastKey` count every row the query gave, listed or not.
struct ScanStep {
  std::vector<ListedRow> contents;
  std::optional<std::string> commonPrefix;
  int64_t rowsRead = 0;
  std::string lastKey;
};

// The common prefix of `key` (prefix, the rest up to the first delimiter, the delimiter), or
// none when the rest holds no delimiter.
std::optional<std::string> commonPrefixOf(std::string_view key, std::string_view prefix,
                                          std::string_view delimiter) {
  if (delimiter.empty()) return std::nullopt;
  std::string_view rest = key.substr(prefix.size());
  size_t at = rest.find(delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  std::string common(prefix);
  common.append(rest.substr(0, at));
  common.append(delimiter);
  return common;
}

// Reads the owner's rows of `bucket` from `start` up to `upper` (exclusive; none: no bound) in
// key order; keys compare with SQLite's BINARY collation, which is byte order.
Result<ScanStep> readStep(Store& store, std::string_view bucket, std::string_view owner,
                          std::string_view prefix, std::string_view delimiter,
                          const ScanStart& start, const std::optional<std::string>& upper,
                          int64_t limit) {
  ObjectRange range;
  range.from = start.key;
  range.inclusive = start.inclusive;
  if (upper) range.upTo = *upper;
  range.limit = limit;

  ScanStep step;
  // Rows written together share their time text; it is parsed once per run of equal texts.
  std::string timeText;
  std::time_t parsedTime = 0;
  Status st = store.objects().scanRange(bucket, owner, range, [&](const ListedObject& row) {
    ++step.rowsRead;
    step.lastKey.assign(row.key);
    std::string key(row.key);
    // Only a key stored as a BLOB (which sorts after every text) could get past the range.
    if (!key.starts_with(prefix)) return true;
    if (auto common = commonPrefixOf(key, prefix, delimiter)) {
      step.commonPrefix = std::move(common);
      return false;
    }
    ListedRow r;
    r.key = std::move(key);
    r.size = row.size;
    r.etag = std::string(row.etag.value_or(""));
    r.etagMissing = !row.etag.has_value();
    if (auto t = row.lastModified) {
      if (*t != timeText) {
        timeText.assign(*t);
        parsedTime = parseDbTimestamp(*t).value_or(0);
      }
      r.lastModified = parsedTime;
    }
    step.contents.push_back(std::move(r));
    return true;
  });
  if (!st) return std::unexpected(st.error());
  return step;
}

}  // namespace

S3Result<ListingEnd> S3Backend::ListObjects(const S3Caller& caller, std::string_view bucket,
                                            std::string_view prefix, std::string_view delimiter,
                                            const ListingWindow& window, ListingSink& sink) {
  const std::string& user = caller.user;
  const std::string owner = bucketOwner(caller, bucket);
  logf(
      "[S3] ListObjects request for bucket: {}, prefix: '{}', delimiter: '{}', user: {} (Bucket "
      "Owner: {})",
      bucket, prefix, delimiter, user, owner);
  if (user != owner && user != kSuperUser) {
    logf("[S3] ListObjects Access Denied: user {} != owner {}", user, owner);
    return s3Fail(S3Code::AccessDenied);
  }

  ListingEnd end;
  if (window.maxKeys <= 0) return end;

  // Every key under a common prefix P lies in [P, successor(P)): once P is found the scan
  // jumps past all of them with a new query, so a bucket with many keys below few prefixes
  // costs one row per prefix, not one per key.
  const std::optional<std::string> upper = prefixSuccessor(prefix);
  // The page starts after the marker, or at the prefix when the marker lies before it.
  ScanStart start{std::string(prefix), true};
  if (!window.after.empty() && window.after >= prefix)
    start = ScanStart{std::string(window.after), false};
  if (upper && start.key >= *upper) return end;

  std::set<std::string> commonPrefixes;  // std::string orders bytes as unsigned: byte order
  int64_t listed = 0;                    // entries of the page so far, keys and prefixes
  std::string last;                      // the greatest of them

  // True when the page is full: the entry at hand then only tells that more follow.
  auto full = [&] {
    if (listed < window.maxKeys) return false;
    end.truncated = true;
    end.nextMarker = last;
    return true;
  };

  bool more = true;
  while (more) {
    // One row past the page's remaining room tells whether the listing goes on.
    const int64_t limit = std::min<int64_t>(kBatchRows, window.maxKeys - listed + 1);
    auto step = readStep(store_, bucket, owner, prefix, delimiter, start, upper, limit);
    if (!step) {
      logf("[S3] ListObjects DB Error: {}", step.error().message);
      return std::unexpected(internalError(step.error()));
    }
    for (ListedRow& row : step->contents) {
      if (full()) {
        more = false;
        break;
      }
      logf("[S3] ListObjects found key: {}", row.key);
      // Computed once, here, outside the query: the tag is stored for later listings.
      if (row.etagMissing) row.etag = fillMissingEtag(store_, bucket, row.key, owner);
      ObjectEntry entry{std::move(row.key), row.size, std::move(row.etag), row.lastModified, user};
      if (!sink.contents(entry)) return end;
      ++listed;
      last = std::move(entry.key);
    }
    if (!more) break;
    if (step->commonPrefix) {
      std::string common = std::move(*step->commonPrefix);
      std::optional<std::string> next = prefixSuccessor(common);
      // A common prefix at or before the marker was on an earlier page (the marker lies
      // within its keys): its keys are skipped, it is not listed again.
      if (window.after.empty() || common > window.after) {
        if (full()) break;
        ++listed;
        last = common;
        commonPrefixes.insert(std::move(common));
      }
      if (!next) break;
      start = ScanStart{std::move(*next), true};
    } else if (step->rowsRead < limit) {
      break;
    } else {
      start = ScanStart{std::move(step->lastKey), false};
    }
  }

  for (const std::string& common : commonPrefixes) {
    logf("[S3] ListObjects found prefix: {}", common);
    if (!sink.commonPrefix(common, user)) return end;
  }
  return end;
}

}  // namespace varnoke::s3
