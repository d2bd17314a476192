/*
 * S3Client methods check their parameters, describe the request as an Exchange and hand it to
 * perform. perform parses the account's endpoint, signs with SigV4 and runs one libcurl easy
 * transfer on a new handle, so nothing is kept between requests. During the transfer, the header,
 * body and upload callbacks share one Transfer. Header lines fill the status and headers. Body
 * bytes go to a sink for GetObject or are collected with size caps, and uploads are read from a
 * rewindable UploadBody. Afterwards, sink cancellation, body read failure, an oversized reply, a
 * transport failure and a non-2xx reply become an S3ClientError, checked in that order.
 */
#include "proxy/remote/s3_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <curl/curl.h>
#include <unistd.h>

#include "aws/request_signer.h"
#include "aws/sigv4.h"
#include "core/build_info.h"
#include "core/crypto.h"
#include "core/curl_handles.h"
#include "core/decimal_text.h"
#include "core/hex.h"
#include "core/settings.h"
#include "http/status_reason.h"
#include "http/url.h"
#include "proxy/remote/remote_connect_guard.h"
#include "proxy/remote/remote_endpoint.h"

namespace varnoke::proxy {
namespace {

// A ListObjectsV2 page of 1000 keys of the longest kind stays far below this; a reply beyond
// it is not one the client will hold in memory.
constexpr size_t kMaxCollectedReplyBytes = 32 * 1024 * 1024;
// An error document is short; the rest of a long error body is not kept.
constexpr size_t kMaxErrorBodyBytes = 64 * 1024;

// An error the client raises itself, with no remote reply behind it: only the code and message
// carry values.
S3ClientError clientError(std::string code, std::string message) {
  return S3ClientError{std::move(code), std::move(message), 0, {}, {}};
}

std::unexpected<S3ClientError> invalidParameter(std::string message) {
  return std::unexpected(clientError("InvalidParameter", std::move(message)));
}

// Values of one request as it is signed and sent.
struct Exchange {
  // GET needs no option, because perform sets CURLOPT_CUSTOMREQUEST only for other methods that
  // are not uploads.
  const char* method = "GET";
  std::string path;  // decoded, "/bucket" or "/bucket/key" (the endpoint's base path goes first)
  http::QueryParams query;
  http::Headers headers;  // besides Host and the signature's own: signed and sent
  // This default suits requests without a body; PutObject replaces it with the caller's hash or
  // the unsigned-payload marker.
  std::string_view payloadHash = aws::kEmptyPayloadSha256;
  bool isUpload = false;             // PUT with a body (possibly empty)
  // With isUpload and no body, onUploadBytes returns 0 at once and perform announces a size of 0.
  UploadBody* body = nullptr;        // the PUT body, or none for an empty one
  const ObjectSink* sink = nullptr;  // a successful reply's body goes here instead of `body`
};

struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;  // the collected body; empty when it went to a sink
};

bool isSuccess(int status) { return status >= 200 && status < 300; }

// What the libcurl callbacks of one transfer share.
struct Transfer {
  const Exchange* exchange = nullptr;
  Reply reply;
  // Keeps onHead to one call, whether it is reached from the first body chunk or, for an empty
  // body, from perform after the transfer.
  bool headDelivered = false;
  bool canceledBySink = false;
  bool replyTooLarge = false;
  std::optional<Error> bodyError;

  // Delivers the head to the sink once, when the reply is a success.
  bool deliverHead() {
    // Returning true means "carry on": there is nothing to deliver or cancel when there is no sink
    // or the reply is not a success.
    if (headDelivered || !exchange->sink || !isSuccess(reply.status)) return true;
    headDelivered = true;
    ObjectHead head;
    head.status = reply.status;
    head.headers = reply.headers;
    head.contentType = reply.headers.get("Content-Type");
    if (const std::string* length = reply.headers.find("Content-Length")) {
      // A Content-Length that does not parse, or is negative, leaves contentLength at its default.
      if (auto n = parseDecimalInt64(*length); n && *n >= 0)
        head.contentLength = static_cast<uint64_t>(*n);
    }
    // The flag lets perform report RequestCanceled instead of the write error libcurl raises once
    // a callback returns 0.
    if (exchange->sink->onHead && !exchange->sink->onHead(head)) {
      canceledBySink = true;
      return false;
    }
    return true;
  }
};

// libcurl calls this once per head line, including the status line and the blank line that ends
// the head. Returning `total` accepts the line.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head (after a 100 Continue, say) replaces what came before.
    t->reply.headers.clear();
    t->reply.status = 0;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // "HTTP/1.1 404 Not Found" gives a space at index 8, so the code read is "404". If the text
      // does not parse, status stays 0, which perform treats as no reply.
      auto code = parseDecimalInt64(line.substr(space + 1, 3));
      if (code) t->reply.status = static_cast<int>(*code);
    }
    return total;
  }
  const size_t colon = line.find(':');
  // colon > 0 skips the blank end-of-head line and lines that start with ':'. The value is trimmed
  // of optional whitespace, and the name is kept as sent.
  if (colon != std::string_view::npos && colon > 0) {
    t->reply.headers.add(std::string(line.substr(0, colon)),
                         std::string(http::trimOws(line.substr(colon + 1))));
  }
  return total;
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  const std::string_view bytes(data, total);
  // A success body goes to the sink, and the head is delivered just before the first chunk.
  if (t->exchange->sink && isSuccess(t->reply.status)) {
    if (!t->deliverHead()) return 0;
    if (t->exchange->sink->onData && !t->exchange->sink->onData(bytes)) {
      t->canceledBySink = true;
      return 0;
    }
    return total;
  }
  if (!isSuccess(t->reply.status)) {
    // Example: with 65000 bytes already kept and a 1000-byte chunk, room is 536. Those 536 bytes
    // are appended and 0 is returned, which aborts the transfer; perform still reports the error
    // reply because its status is known.
    const size_t room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, t->reply.body.size());
    t->reply.body.append(bytes.substr(0, room));
    // Enough of it to tell what went wrong: stop there.
    return bytes.size() > room ? 0 : total;
  }
  // A success reply with no sink is held whole in memory, so it is capped. The flag makes perform
  // report SerializationError rather than libcurl's write error.
  if (t->reply.body.size() + total > kMaxCollectedReplyBytes) {
    t->replyTooLarge = true;
    return 0;
  }
  t->reply.body.append(bytes);
  return total;
}

size_t onUploadBytes(char* buf, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning 0 ends the body. A read failure is stored and aborts the transfer, so perform can
  // name the cause.
  if (!t->exchange->body) return 0;
  auto n = t->exchange->body->read(buf, size * count);
  if (!n) {
    t->bodyError = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

int onUploadSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  // Only a rewind to the start is supported; any other position is reported as CANTSEEK.
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (t->exchange->body && !t->exchange->body->rewind()) return CURL_SEEKFUNC_FAIL;
  return CURL_SEEKFUNC_OK;
}

// The remote's error reply as an S3ClientError: the error document's fields when there is
// one, else the status text as code and message (a HEAD-like reply, a proxy's HTML page).
S3ClientError remoteError(const Reply& reply) {
  S3ClientError error;
  error.httpStatus = reply.status;
  error.requestId = reply.headers.get("x-amz-request-id");
  error.hostId = reply.headers.get("x-amz-id-2");
  if (auto doc = parseErrorDocument(reply.body)) {
    error.code = doc->code;
    error.message = doc->message;
    if (!doc->requestId.empty()) error.requestId = doc->requestId;
    if (!doc->hostId.empty()) error.hostId = doc->hostId;
  }
  const std::string reason(http::reasonPhrase(reply.status));
  // Without a code from a document, the reason phrase is used with spaces and hyphens removed, so
  // 404 "Not Found" gives "NotFound". An empty phrase gives "HTTP" plus the status, such as
  // "HTTP599".
  if (error.code.empty()) {
    for (char c : reason) {
      if (c != ' ' && c != '-') error.code.push_back(c);
    }
    if (error.code.empty()) error.code = "HTTP" + std::to_string(reply.status);
  }
  if (error.message.empty()) error.message = reason.empty() ? "no message" : reason;
  return error;
}

// The text of a failed transfer: libcurl's text for the kind of failure, with the method.
// It names no URL or address (libcurl's detailed text does): the public routes put it into
// anonymous replies, and an address refused by the connection guard must read like one that
// cannot be reached.
S3ClientError transportError(CURLcode code, CURL* handle, const Exchange& exchange,
                             std::chrono::seconds stall, std::chrono::milliseconds connect) {
  std::string what = curl_easy_strerror(code);
  // Both the connect timeout and the low-speed limit end in CURLE_OPERATION_TIMEDOUT, so the
  // transfer counters are used to tell which case happened.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
    curl_off_t down = 0, up = 0;
    long headerBytes = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headerBytes);
    const std::string period = std::to_string(stall.count()) + " s";
    // A connect time of 0 means the connection never completed.
    if (connected == 0) {
      what = "no connection within " + std::to_string(connect.count()) + " ms";
    } else if (down == 0 && up == 0 && headerBytes == 0) {
      what = "no data moved for " + period;
    } else {
      what = "less than " + std::to_string(kMinTransferBytesPerSecond) +
             " bytes a second moved for " + period;
    }
  }
  return clientError("RequestError",
                     std::string("send request failed: ") + exchange.method + ": " + what);
}

bool holdsControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

// --- bodies ---

Result<size_t> MemoryUploadBody::read(char* buf, size_t max) {
  // `n` is at most the bytes left after pos_, so it is 0 at the end, which ends the upload.
  const size_t n = std::min(max, bytes_.size() - pos_);
  bytes_.copy(buf, n, pos_);
  pos_ += n;
  return n;
}

Status MemoryUploadBody::rewind() {
  pos_ = 0;
  return {};
}

Result<size_t> FileUploadBody::read(char* buf, size_t max) {
  // The body is the range [offset_, offset_ + length_) of fd_. Example: offset_ 100, length_ 50,
  // pos_ 20 and max 64 give want 30, read at file offset 120.
  const uint64_t left = length_ - pos_;
  if (left == 0) return size_t{0};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(max, left));
  for (;;) {
    // pread leaves the descriptor's own offset untouched, which is why rewind only has to reset
    // pos_.
    const ssize_t n = ::pread(fd_, buf, want, static_cast<off_t>(offset_ + pos_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("read upload body");
    // A zero read before length_ bytes have been read means the file is shorter than the length
    // the body was given.
    if (n == 0) return fail("upload body ended before its length");
    pos_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
}

Status FileUploadBody::rewind() {
  pos_ = 0;
  return {};
}

// Rewinds before and after hashing, so the body starts at its beginning both for the hash and for
// the upload that follows.
Result<std::string> sha256HexOf(UploadBody& body) {
  if (Status r = body.rewind(); !r) return std::unexpected(r.error());
  Hasher hasher(DigestKind::Sha256);
  char buf[64 * 1024];
  for (;;) {
    auto n = body.read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    hasher.update(buf, *n);
  }
  if (Status r = body.rewind(); !r) return std::unexpected(r.error());
  std::string digest = hasher.finish();
  if (digest.empty()) return fail("SHA-256 failed");
  return hexEncode(digest);
}

// --- the client ---

namespace {

// Checks, signs and sends one request; a reply that is not a success is the error.
S3Result<Reply> perform(const S3Config& account, const S3ClientOptions& options,
                        const Exchange& exchange) {
  // The endpoint is stored as typed and parsed again on every request. A bad one fails the request
  // before anything is sent.
  auto endpoint = parseRemoteEndpoint(account.Endpoint);
  if (!endpoint) return std::unexpected(clientError("RequestError", endpoint.error().message));
  // The access key goes into a header as it is; a line break there would add headers.
  if (holdsControl(account.AccessKey))
    return invalidParameter("the access key holds a control character");

  // Example: basePath "/prefix" and "/bucket/key" give "/prefix/bucket/key". The same decoded path
  // is signed and then encoded by canonicalPath for the URL, so the two match.
  const std::string path = endpoint->basePath + exchange.path;
  std::string url = endpoint->origin() + aws::canonicalPath(path);
  if (!exchange.query.empty()) url += "?" + aws::canonicalQuery(exchange.query);

  http::Headers headers = exchange.headers;
  // Host is set before signing so that the signature covers the authority actually contacted.
  headers.set("Host", endpoint->authority);
  const aws::OutgoingRequest outgoing{exchange.method, path, exchange.query, headers,
                                      exchange.payloadHash};
  const aws::SigningCredentials credentials{account.AccessKey, account.SecretKey};
  auto signature = aws::signRequest(
      outgoing, credentials,
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
  if (!signature) return invalidParameter(signature.error().message);
  aws::addSignatureHeaders(headers, *signature);

  ensureCurlInitialized();
  CurlPtr handle(curl_easy_init());
  if (!handle)
    return std::unexpected(clientError("RequestError", "libcurl could not make a handle"));
  CURL* h = handle.get();

  CurlListPtr headerList;
  // curl_slist_append returns the head of the list, which is the same node once the list is
  // non-empty. Releasing first keeps the reset from freeing the list that `next` still points
  // into. On failure the old list stays owned and unchanged.
  auto addHeader = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
    if (!next) return false;
    (void)headerList.release();
    headerList.reset(next);
    return true;
  };
  bool listOk = true;
  // After the first failed append, listOk short-circuits the remaining appends.
  for (const auto& [name, value] : headers) listOk = listOk && addHeader(name + ": " + value);
  // The request goes out whole at once: no waiting for a 100 Continue that some services
  // never send.
  listOk = listOk && addHeader("Expect:");
  if (!listOk) return std::unexpected(clientError("RequestError", "out of memory"));

  // A timeout given in the options wins over the process-wide setting.
  const std::chrono::seconds stall = options.stallTimeout.value_or(settings().remoteStallTimeout);
  Transfer transfer;
  transfer.exchange = &exchange;
  const std::string userAgent = std::string(kProgramName) + "/" + kVersion;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only http and https can be used, matching the schemes parseRemoteEndpoint accepts.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // keys with "." or ".." segments go as signed
  // Stops libcurl from using signals for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A redirect is not followed: its 3xx status is not a success, so it comes back through
  // remoteError.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  // If speed stays below kMinTransferBytesPerSecond for `stall` seconds, the transfer is aborted
  // as a timeout, which transportError then describes.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kMinTransferBytesPerSecond);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBodyBytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Set on each new handle before curl_easy_perform, so every connection of this request goes
  // through the guard.
  guardRemoteConnections(h, settings().remoteAllowPrivate);
  if (exchange.isUpload) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // The size is announced up front so libcurl sends a Content-Length; a PUT without a body, as
    // in CopyObject, sends 0.
    const uint64_t size = exchange.body ? exchange.body->size() : 0;
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &onUploadBytes);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &onUploadSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
  } else if (std::string_view(exchange.method) != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method);
  }

  const CURLcode code = curl_easy_perform(h);
  if (transfer.canceledBySink)
    return std::unexpected(clientError("RequestCanceled", "the receiver stopped the transfer"));
  if (transfer.bodyError) {
    return std::unexpected(clientError(
        "RequestError", "reading the request body failed: " + transfer.bodyError->message));
  }
  if (transfer.replyTooLarge) {
    return std::unexpected(clientError(
        "SerializationError",
        "the reply is larger than " + std::to_string(kMaxCollectedReplyBytes) + " bytes"));
  }
  // An error reply cut short (by its size or a broken connection) is still that error.
  const bool haveErrorReply = transfer.reply.status != 0 && !isSuccess(transfer.reply.status);
  if (code != CURLE_OK && !haveErrorReply) {
    return std::unexpected(transportError(code, h, exchange, stall, options.connectTimeout));
  }
  if (haveErrorReply) return std::unexpected(remoteError(transfer.reply));
  // A success with an empty body never reaches onBodyBytes, so the head is delivered here; after
  // the first delivery the call does nothing.
  if (!transfer.deliverHead())
    return std::unexpected(clientError("RequestCanceled", "the receiver stopped the transfer"));
  return std::move(transfer.reply);
}

// Parameter checks every object call makes before anything is sent.
std::optional<std::unexpected<S3ClientError>> checkObjectParams(std::string_view operation,
                                                                std::string_view bucket,
                                                                std::string_view key) {
  // The operation name goes into the message, so GetObject with an empty key reads "minimum field
  // size of 1, GetObjectInput.Key".
  if (bucket.empty())
    return invalidParameter("minimum field size of 1, " + std::string(operation) + "Input.Bucket");
  if (bucket.find('/') != std::string_view::npos)
    return invalidParameter("a bucket name cannot hold \"/\", " + std::string(operation) +
                            "Input.Bucket");
  if (key.empty())
    return invalidParameter("minimum field size of 1, " + std::string(operation) + "Input.Key");
  return std::nullopt;
}

// The key is joined as it is, slashes included; encoding happens later in canonicalPath.
std::string objectPath(std::string_view bucket, std::string_view key) {
  return "/" + std::string(bucket) + "/" + std::string(key);
}

}  // namespace

// The probe handle shows that libcurl can make handles before a client is returned. It is freed
// when make returns.
Result<S3Client> S3Client::make(const S3Config& account, S3ClientOptions options) {
  ensureCurlInitialized();
  CurlPtr probe(curl_easy_init());
  if (!probe) return fail("libcurl could not make a handle");
  return S3Client(account, options);
}

S3Result<ObjectHead> S3Client::GetObject(std::string_view bucket, std::string_view key,
                                         const ObjectSink& sink) {
  if (auto refused = checkObjectParams("GetObject", bucket, key)) return *refused;
  Exchange exchange;
  exchange.path = objectPath(bucket, key);
  ObjectHead head;
  // Wraps the caller's sink to keep a copy of the head while still passing it on. Data chunks go
  // straight to the caller's onData.
  ObjectSink recording{[&](const ObjectHead& h) {
                         head = h;
                         return !sink.onHead || sink.onHead(h);
                       },
                       sink.onData};
  exchange.sink = &recording;
  auto reply = perform(account_, options_, exchange);
  if (!reply) return std::unexpected(reply.error());
  return head;
}

S3Result<PutObjectOutput> S3Client::PutObject(const PutObjectInput& input) {
  if (auto refused = checkObjectParams("PutObject", input.bucket, input.key)) return *refused;
  if (!input.body) return invalidParameter("missing required field, PutObjectInput.Body");
  Exchange exchange;
  exchange.method = "PUT";
  exchange.path = objectPath(input.bucket, input.key);
  exchange.isUpload = true;
  exchange.body = input.body;
  // Without a caller's hash the body is sent unsigned, so it need not be read twice.
  exchange.payloadHash = input.payloadSha256.empty() ? aws::kUnsignedPayload : input.payloadSha256;
  if (!input.contentType.empty())
    exchange.headers.add("Content-Type", std::string(input.contentType));
  // Rewinding first means a body that was already read, for example by sha256HexOf, is sent from
  // its start.
  if (Status r = input.body->rewind(); !r)
    return std::unexpected(
        clientError("RequestError", "rewinding the body failed: " + r.error().message));
  auto reply = perform(account_, options_, exchange);
  if (!reply) return std::unexpected(reply.error());
  return PutObjectOutput{reply->headers.get("ETag")};
}

S3Result<void> S3Client::DeleteObject(std::string_view bucket, std::string_view key) {
  if (auto refused = checkObjectParams("DeleteObject", bucket, key)) return *refused;
  Exchange exchange;
  exchange.method = "DELETE";
  exchange.path = objectPath(bucket, key);
  auto reply = perform(account_, options_, exchange);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

S3Result<void> S3Client::CopyObject(std::string_view bucket, std::string_view key,
                                    std::string_view sourceBucket, std::string_view sourceKey) {
  if (auto refused = checkObjectParams("CopyObject", bucket, key)) return *refused;
  if (sourceBucket.empty() || sourceKey.empty())
    return invalidParameter("minimum field size of 1, CopyObjectInput.CopySource");
  Exchange exchange;
  exchange.method = "PUT";
  exchange.path = objectPath(bucket, key);
  exchange.isUpload = true;  // an empty body, sent with Content-Length 0
  // Bucket and key are encoded separately and joined with "/".
  exchange.headers.add("x-amz-copy-source", http::uriEncode(sourceBucket, false) + "/" +
                                                http::uriEncode(sourceKey, true));
  auto reply = perform(account_, options_, exchange);
  if (!reply) return std::unexpected(reply.error());
  // A successful status whose body still parses as an error document is reported as that remote
  // error.
  if (auto doc = parseErrorDocument(reply->body)) {
    Reply failed = std::move(*reply);
    return std::unexpected(remoteError(failed));
  }
  return {};
}

S3Result<ListObjectsV2Page> S3Client::ListObjectsV2(std::string_view bucket,
                                                    std::string_view prefix,
                                                    std::string_view continuationToken) {
  if (bucket.empty()) return invalidParameter("minimum field size of 1, ListObjectsV2Input.Bucket");
  if (bucket.find('/') != std::string_view::npos)
    return invalidParameter("a bucket name cannot hold \"/\", ListObjectsV2Input.Bucket");
  Exchange exchange;
  exchange.path = "/" + std::string(bucket);
  // The prefix parameter is always sent, empty or not; the continuation token is added only for
  // pages after the first.
  std::vector<http::QueryParams::Param> params{{"list-type", "2"}, {"prefix", std::string(prefix)}};
  if (!continuationToken.empty()) params.emplace_back("continuation-token", continuationToken);
  exchange.query = http::QueryParams(std::move(params));
  auto reply = perform(account_, options_, exchange);
  if (!reply) return std::unexpected(reply.error());
  auto page = parseListObjectsV2(reply->body);
  if (!page) {
    S3ClientError error = clientError("SerializationError",
                                      "failed to decode S3 XML response: " + page.error().message);
    // A page that cannot be decoded keeps the reply's status and request ids, so the failure can
    // still be traced on the remote side.
    error.httpStatus = reply->status;
    error.requestId = reply->headers.get("x-amz-request-id");
    error.hostId = reply->headers.get("x-amz-id-2");
    return std::unexpected(std::move(error));
  }
  return std::move(*page);
}

}  // namespace varnoke::proxy
