// Actions of the service root and the bucket routes: read the parameters, call the backend,
// write the reply document. The object listing is written while the backend produces it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/structured_log.h"
#include "s3/protocol/actions.h"
#include "s3/protocol/body_preread.h"
#include "s3/protocol/documents.h"
#include "s3/protocol/list_bucket_result.h"
#include "s3/protocol/list_parameters.h"
#include "s3/protocol/parameters.h"
#include "s3/protocol/request_documents.h"

namespace varnoke::s3 {
namespace {

// Versioning configurations are a few dozen bytes; anything past this is not one.
constexpr size_t kMaxVersioningDocument = 1024 * 1024;

constexpr int64_t kMaxListVersionKeys = 1000;

TimePoint fromTimeT(std::time_t t) { return std::chrono::system_clock::from_time_t(t); }

// Most bytes of listing text a connection's thread keeps between requests.
constexpr size_t kKeptListingText = 1024 * 1024;

// The text buffer of listing replies, one per connection thread, emptied for each use: a page
// is a few hundred KiB of XML, and memory taken afresh from the system for every page costs
// more than writing the page. ListingText hands it out and trims it when done.
class ListingText {
 public:
  ListingText() : text_(buffer()) { text_.clear(); }
  ~ListingText() {
    if (text_.capacity() > kKeptListingText) std::string().swap(text_);
  }
  ListingText(const ListingText&) = delete;
  ListingText& operator=(const ListingText&) = delete;
  std::string& operator*() { return text_; }
  std::string* operator->() { return &text_; }

 private:
  static std::string& buffer() {
    thread_local std::string text;
    return text;
  }
  std::string& text_;
};

// The version 1 listing reply. Its document is held back until it outgrows kHoldBytes: a listing
// that fits goes out as one reply with a Content-Length (and a failure found before then still gets
// a proper error document); a longer one is streamed chunked as it is produced.
class ListingReply : public ListingSink {
 public:
  ListingReply(S3Exchange& ex, bool urlEncode)
      : ex_(ex),
        writer_([this](std::string_view chunk) { return deliver(chunk); }, kWriterBuffer),
        document_(writer_, urlEncode) {
    writer_.declaration();
    document_.begin();
  }

  bool contents(const ObjectEntry& entry) override {
    document_.addContents(ListContentsEntry{entry.key, fromTimeT(entry.lastModified), entry.etag,
                                            entry.size, "STANDARD",
                                            ListOwner{entry.ownerId, entry.ownerId}});
    return writer_.status().has_value();
  }

  bool commonPrefix(std::string_view prefix, std::string_view ownerId) override {
    document_.addCommonPrefix(ListCommonPrefix{prefix, ListOwner{ownerId, ownerId}});
    return writer_.status().has_value();
  }

  // Writes the elements after the entries and sends what is still held.
  void finish(const ListBucketTrailer& trailer) {
    document_.end(trailer);
    writer_.endAll();
    Status flushed = writer_.flush();
    done_ = true;
    if (!flushed) {
      slog::error("could not encode xml response: " + flushed.error().message);
      return;
    }
    if (streaming_) return;
    setXmlHeaders(ex_);
    ex_.response.headers().set("Content-Length", std::to_string(held_->size()));
    ex_.response.writeHead(200);
    ex_.response.write(*held_);
  }

  // Answers `error` when the reply has not started; once streaming, sendError only logs it.
  void fail(const S3Error& error) {
    done_ = true;
    sendError(ex_, error);
  }

 private:
  static constexpr size_t kHoldBytes = 256 * 1024;
  static constexpr size_t kWriterBuffer = 64 * 1024;

  Status deliver(std::string_view chunk) {
    if (done_) return {};
    if (!streaming_) {
      held_->append(chunk);
      if (held_->size() < kHoldBytes) return {};
      setXmlHeaders(ex_);
      ex_.response.headers().remove("Content-Length");
      ex_.response.writeHead(200);
      streaming_ = true;
      chunk = *held_;
    }
    bool written = ex_.response.write(chunk);
    held_->clear();
    if (!written) return varnoke::fail("client connection lost");
    return {};
  }

  S3Exchange& ex_;
  ListingText held_;  // the reply's start, until it outgrows kHoldBytes
  bool streaming_ = false;
  bool done_ = false;  // the reply is complete (or failed): later output is dropped
  XmlWriter writer_;
  ListBucketResultWriter document_;
};

// A version 2 listing page. Its document names the page's length and end before the entries,
// so the entries are written to a buffer first (a page holds at most kMaxListKeys of them).
class ListingPageV2 : public ListingSink {
 public:
  explicit ListingPageV2(const ListParameters& params)
      : params_(params), writer_(*text_), entries_(writer_, params.urlEncode) {}

  bool contents(const ObjectEntry& entry) override {
    std::optional<ListOwner> owner;
    if (params_.fetchOwner) owner = ListOwner{entry.ownerId, entry.ownerId};
    entries_.addContents(ListContentsEntry{entry.key, fromTimeT(entry.lastModified), entry.etag,
                                           entry.size, "STANDARD", owner});
    ++count_;
    return true;
  }

  bool commonPrefix(std::string_view prefix, std::string_view ownerId) override {
    (void)ownerId;
    entries_.addCommonPrefix(ListCommonPrefix{prefix, std::nullopt});
    ++count_;
    return true;
  }

  void send(S3Exchange& ex, const ListingEnd& end) {
    const std::string next = end.truncated ? encodeContinuationToken(end.nextMarker) : "";
    sendXmlStream(ex, 200, [&](XmlWriter& w) {
      ListBucketResultWriter document(w, params_.urlEncode);
      document.begin();
      document.headerV2(ListV2Header{ex.route.bucket, params_.prefix, params_.continuationToken,
                                     next, count_, params_.maxKeys, params_.startAfter,
                                     params_.delimiter, end.truncated});
      // In slices, so the writer's own buffer stays at its size.
      const std::string_view entries = *text_;
      for (size_t at = 0; at < entries.size(); at += kSlice) {
        w.raw(entries.substr(at, kSlice));
      }
      document.endV2();
    });
  }

 private:
  static constexpr size_t kSlice = 32 * 1024;

  const ListParameters& params_;
  ListingText text_;
  XmlWriter writer_;
  ListBucketResultWriter entries_;  // writes the Contents and CommonPrefixes into text_
  int64_t count_ = 0;
};

}  // namespace

void actionListBuckets(S3Exchange& ex) {
  auto listed = ex.backend.ListBuckets(ex.caller);
  if (!listed) return sendError(ex, listed.error());
  std::vector<BucketInfo> buckets;
  buckets.reserve(listed->buckets.size());
  for (BucketEntry& b : listed->buckets) {
    buckets.push_back(BucketInfo{std::move(b.name), fromTimeT(b.creationDate)});
  }
  const S3Owner owner{listed->ownerId, listed->ownerDisplayName};
  sendXml(ex, 200, [&](XmlWriter& w) { writeListAllMyBucketsResult(w, owner, buckets); });
}

void actionGetLocation(S3Exchange& ex) {
  const std::string location = ex.backend.GetLocation(ex.caller, ex.route.bucket);
  sendXml(ex, 200, [&](XmlWriter& w) { writeLocationConstraint(w, location); });
}

void actionCreateBucket(S3Exchange& ex) {
  if (auto st = ex.backend.CreateBucket(ex.caller, ex.route.bucket); !st) {
    return sendError(ex, st.error());
  }
  sendEmpty(ex, 200);
}

void actionDeleteBucket(S3Exchange& ex) {
  if (auto st = ex.backend.DeleteBucket(ex.caller, ex.route.bucket); !st) {
    return sendError(ex, st.error());
  }
  sendEmpty(ex, 204);
}

void actionGetBucketVersioning(S3Exchange& ex) {
  const std::string status = ex.backend.GetBucketVersioning(ex.caller, ex.route.bucket);
  sendXml(ex, 200, [&](XmlWriter& w) { writeVersioningConfiguration(w, status); });
}

void actionSetBucketVersioning(S3Exchange& ex) {
  auto body = readDocument(ex.request, kMaxVersioningDocument);
  if (!body) return sendError(ex, body.error());
  auto status = parseVersioningConfiguration(*body, kMaxVersioningDocument);
  if (!status) return sendError(ex, status.error());
  if (auto st = ex.backend.SetBucketVersioning(ex.caller, ex.route.bucket, *status); !st) {
    return sendError(ex, st.error());
  }
  sendEmpty(ex, 200);
}

void actionListObjectVersions(S3Exchange& ex) {
  auto maxKeys = intParam(ex.request.query, "max-keys", 0, kMaxListVersionKeys, kDefaultMaxKeys);
  if (!maxKeys) return sendError(ex, maxKeys.error());
  if (auto st = ex.backend.ListObjectVersions(ex.caller, ex.route.bucket); !st) {
    return sendError(ex, st.error());
  }
  // The backend never lists versions; should it ever succeed, the answer is an empty body.
  sendEmpty(ex, 200);
}

void actionListObjects(S3Exchange& ex) {
  auto params = parseListParameters(ex.request.query);
  if (!params) return sendError(ex, params.error());
  const ListingWindow window{params->after, params->maxKeys};

  if (params->v2) {
    ListingPageV2 page(*params);
    auto end = ex.backend.ListObjects(ex.caller, ex.route.bucket, params->prefix,
                                      params->delimiter, window, page);
    if (!end) return sendError(ex, end.error());
    return page.send(ex, *end);
  }

  ListingReply reply(ex, params->urlEncode);
  auto end = ex.backend.ListObjects(ex.caller, ex.route.bucket, params->prefix, params->delimiter,
                                    window, reply);
  if (!end) return reply.fail(end.error());
  ListBucketTrailer trailer;
  trailer.name = ex.route.bucket;
  trailer.prefix = params->prefix;
  trailer.marker = params->marker;
  trailer.delimiter = params->delimiter;
  trailer.maxKeys = params->maxKeys;
  trailer.isTruncated = end->truncated;
  trailer.nextMarker = end->nextMarker;
  reply.finish(trailer);
}

}  // namespace varnoke::s3
