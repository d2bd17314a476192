// Multipart uploads of the backend: an upload is a staging directory of the request user
// (root/.tmp/<id>) holding its parts (see upload_staging.h): in their places in the upload's
// assembly file when their size allows, else one file per part. Completion checks the
// client's part list against the stored parts; when the list is parts 1 to K, each in its
// place or fitting it, the assembly file itself becomes the object (a rename, whatever the
// size); otherwise the parts are copied, in the kernel, into a new file that becomes the
// object. Then the staging directory goes. Listing uploads and parts is not supported.
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/decimal_text.h"
#include "core/storage/file_copy.h"
#include "core/storage/temp_file.h"
#include "http/headers.h"
#include "s3/backend/object_store.h"
#include "s3/backend/s3_backend.h"
#include "s3/backend/upload_staging.h"
#include "store/object_write.h"
#include "store/store.h"

namespace varnoke::s3 {
namespace {

constexpr size_t kBodyChunk = 1024 * 1024;

// Test hook: VARNOKE_TEST_ASSEMBLY_DELAY_MS, a number of milliseconds read once, delays every
// completion before it starts, so that integration tests can watch the keep-alive replies of
// a slow assembly. Unset (the normal case) means no delay.
std::chrono::milliseconds testAssemblyDelay() {
  static const std::chrono::milliseconds delay = [] {
    const char* text = std::getenv("VARNOKE_TEST_ASSEMBLY_DELAY_MS");
    auto value = text ? parseDecimalInt64(text) : std::nullopt;
    return std::chrono::milliseconds(value && *value > 0 ? *value : 0);
  }();
  return delay;
}

// The request user's staging directory of `uploadId`, for writing a part: a missing one (or a
// storage root that cannot be opened) is an internal error with the system's text.
S3Result<UploadStaging> openForPart(std::string_view user, std::string_view uploadId) {
  auto root = openUserRoot(user, false);
  if (!root) return std::unexpected(internalError(root.error()));
  auto staging = UploadStaging::open(*root, uploadId);
  if (!staging) return std::unexpected(internalError(staging.error()));
  return std::move(*staging);
}

// Copies `length` bytes of `in` from `offset` to `out`, hashing them: to offset `outOffset`
// when given, else to its end.
Status copyHashing(int in, uint64_t offset, uint64_t length, int out,
                   std::optional<uint64_t> outOffset, Hasher& md5) {
  std::unique_ptr<char[]> buf(new char[kBodyChunk]);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(in, buf.get(), std::min<uint64_t>(length - done, kBodyChunk),
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("read copy source");
    if (n == 0) return fail("read copy source: the object ended early", EIO);
    std::string_view chunk(buf.get(), static_cast<size_t>(n));
    md5.update(chunk);
    Status w = outOffset ? pwriteAll(out, chunk, *outOffset + done) : writeAll(out, chunk);
    if (!w) return w;
    done += static_cast<uint64_t>(n);
  }
  return {};
}

// A client's entity tag in a part list against a part's MD5: quotes stripped, letter case
// ignored.
bool tagMatches(std::string_view listed, std::string_view md5Raw) {
  if (listed.size() >= 2 && listed.front() == '"' && listed.back() == '"') {
    listed = listed.substr(1, listed.size() - 2);
  }
  return http::iequals(listed, hexEncode(md5Raw));
}

// The entity tag S3 gives an assembled object: the MD5 of the parts' binary MD5s in list
// order, "-", and the number of list entries.
std::string assembledEtag(const std::vector<std::string>& md5s) {
  Hasher hasher(DigestKind::Md5);
  for (const std::string& m : md5s) hasher.update(m);
  return fmt::format("{}-{}", hexEncode(hasher.finish()), md5s.size());
}

// What a completion checked about one part before assembling it.
struct CheckedPart {
  uint64_t size = 0;
  uint64_t inode = 0;
  std::string md5;
  std::optional<uint64_t> place;
};

// Writes the body of part `partNumber`, `size` bytes long, into its claimed place and records
// it; returns its MD5 in hexadecimal. A body longer than declared is refused before a byte
// lands outside the place. A large body still on the connection is written as it arrives:
// the slot, which locks this place alone, stays claimed while the client sends (a body that
// stops is given up after the body read time-out), and a body that fails leaves its bytes in
// the place unrecorded, to be written again.
S3Result<std::string> writePartInPlace(const UploadStaging& staging, int64_t partNumber,
                                       const PartSlot& slot, ObjectBody& body, uint64_t size) {
  std::string md5Hex;
  if (std::optional<SpooledContent> content = body.takeSpooledContent()) {
    if (auto st = body.finish(); !st) return std::unexpected(st.error());
    if (Status copied = copyFileRange(content->file.fd(), 0, slot.fd(), slot.offset(), size);
        !copied) {
      return std::unexpected(internalError(copied.error()));
    }
    md5Hex = std::move(content->md5Hex);
  } else {
    Hasher md5(DigestKind::Md5);
    std::unique_ptr<char[]> buf(new char[kBodyChunk]);
    uint64_t written = 0;
    for (;;) {
      auto n = body.read(buf.get(), kBodyChunk);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (*n > size - written) return s3Fail(S3Code::IncompleteBody);
      std::string_view chunk(buf.get(), *n);
      md5.update(chunk);
      if (Status w = pwriteAll(slot.fd(), chunk, slot.offset() + written); !w) {
        return std::unexpected(internalError(w.error()));
      }
      written += *n;
    }
    if (auto st = body.finish(); !st) return std::unexpected(st.error());
    if (written != size) return s3Fail(S3Code::IncompleteBody);
    md5Hex = hexEncode(md5.finish());
  }
  if (Status stored = staging.storeInSlot(partNumber, slot, size, md5Hex); !stored) {
    return std::unexpected(internalError(stored.error()));
  }
  return md5Hex;
}

// The completion without a copy: when the list is parts 1 to K, all but the last of the part
// size and the last no larger, each in its place in the assembly file or in a file of its own
// that fits the place (a part sent again), the latter are copied into their places and the
// assembly file is renamed into place as the object. Nothing when the parts do not have that
// form: the caller then assembles them by copying. Runs with the assembly file locked.
std::optional<S3Result<CompleteMultipartResult>> completeInPlace(
    Store& store, const UserRoot& root, UploadStaging& staging, const AssemblyLock& assembly,
    std::string_view bucket, std::string_view key, const std::vector<CompletedPart>& parts,
    const std::map<int64_t, CheckedPart>& checked, const std::string& etag,
    std::optional<std::string_view> metadata) {
  const std::optional<uint64_t> partSize = staging.partSize();
  if (!partSize) return std::nullopt;
  uint64_t total = 0;
  std::vector<int64_t> toPlace;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].partNumber != static_cast<int64_t>(i + 1)) return std::nullopt;
    const CheckedPart& part = checked.at(parts[i].partNumber);
    const bool last = i + 1 == parts.size();
    if (last ? part.size > *partSize : part.size != *partSize) return std::nullopt;
    const uint64_t offset = i * *partSize;
    if (part.place) {
      if (*part.place != offset || part.inode != assembly.inode()) return std::nullopt;
    } else {
      toPlace.push_back(parts[i].partNumber);
    }
    total = offset + part.size;
  }
  // Bytes beyond the last part belong to parts that are not listed.
  struct stat st {};
  if (::fstat(assembly.fd(), &st) != 0) {
    return std::unexpected(internalError(failErrno("stat assembly").error()));
  }
  if (static_cast<uint64_t>(st.st_size) > total) return std::nullopt;

  for (int64_t number : toPlace) {
    const CheckedPart& expected = checked.at(number);
    auto part = staging.openPart(number);
    if (!part) return std::unexpected(internalError(part.error()));
    if (!*part || (*part)->place || (*part)->inode != expected.inode ||
        (*part)->size != expected.size) {
      return s3Fail(S3Code::InvalidPart);
    }
    if (Status copied = copyFileRange((*part)->file.get(), 0, assembly.fd(),
                                      static_cast<uint64_t>(number - 1) * *partSize, expected.size);
        !copied) {
      return std::unexpected(internalError(copied.error()));
    }
  }

  auto write = ObjectWrite::begin(store, root, bucket, key);
  if (!write) return std::unexpected(objectWriteFailure(write.error()));
  auto entry = staging.assemblyEntry();
  if (!entry) return std::unexpected(internalError(entry.error()));
  if (::fstat(entry->fd(), &st) != 0 || static_cast<uint64_t>(st.st_ino) != assembly.inode()) {
    return std::nullopt;
  }
  if (Status adopted = write->adopt(std::move(*entry), total); !adopted) {
    return std::unexpected(objectWriteFailure(adopted.error()));
  }
  if (auto committed =
          write->commit(ObjectRow{static_cast<int64_t>(total), kObjectContentType, etag, metadata});
      !committed) {
    return std::unexpected(objectWriteFailure(committed.error()));
  }
  staging.retire();
  return CompleteMultipartResult{"", etag, ""};
}

}  // namespace

S3Status S3Backend::ListMultipart(const S3Caller& caller, std::string_view bucket) {
  (void)caller;
  (void)bucket;
  return s3Fail(S3Code::NotImplemented);
}

S3Status S3Backend::ListMultipartChunks(const S3Caller& caller, std::string_view bucket,
                                        std::string_view key, std::string_view uploadId) {
  (void)caller;
  (void)bucket;
  (void)key;
  (void)uploadId;
  return s3Fail(S3Code::NotImplemented);
}

S3Result<std::string> S3Backend::InitMultipart(const S3Caller& caller, std::string_view bucket,
                                               std::string_view key, const http::Headers& headers) {
  (void)bucket;  // an upload is bound to its user only
  (void)key;
  auto metadata = metadataFromRequest(headers);
  if (!metadata) return std::unexpected(metadata.error());
  const std::string& user = caller.user;
  std::string uploadId = createUploadStaging(user);
  if (metadata->empty()) return uploadId;
  // Kept beside the parts until the completion gives them to the object.
  auto root = openUserRoot(user, false);
  if (!root) return std::unexpected(internalError(root.error()));
  auto staging = UploadStaging::open(*root, uploadId);
  if (!staging) return std::unexpected(internalError(staging.error()));
  if (Status st = staging->storeMetadata(encodeMetadata(*metadata)); !st) {
    return std::unexpected(internalError(st.error()));
  }
  return uploadId;
}

S3Result<std::string> S3Backend::UploadMultipartChunk(const S3Caller& caller,
                                                      std::string_view bucket, std::string_view key,
                                                      std::string_view uploadId, int64_t partNumber,
                                                      ObjectBody& body) {
  (void)bucket;
  (void)key;
  if (!isValidUploadId(uploadId)) return s3Fail(S3Code::InvalidArgument);
  auto staging = openForPart(caller.user, uploadId);
  if (!staging) return std::unexpected(staging.error());

  if (std::optional<uint64_t> size = body.knownSize()) {
    auto slot = staging->claimSlot(partNumber, *size);
    if (!slot) return std::unexpected(internalError(slot.error()));
    if (*slot) return writePartInPlace(*staging, partNumber, **slot, body, *size);
  }
  std::optional<SpooledContent> content = body.takeSpooledContent();
  if (content) {
    if (auto st = body.finish(); !st) return std::unexpected(st.error());
  } else {
    auto file = staging->newPartFile();
    if (!file) return std::unexpected(internalError(file.error()));
    content = std::move(*file);
    auto written = writeBodyToFile(body, content->file.fd());
    if (!written) return std::unexpected(written.error());
    content->size = written->size;
    content->md5Hex = std::move(written->md5Hex);
  }
  std::string etag = content->md5Hex;
  if (Status stored = staging->storePart(partNumber, std::move(*content)); !stored) {
    return std::unexpected(internalError(stored.error()));
  }
  return etag;
}

S3Result<CopyPartResult> S3Backend::UploadPartCopy(const S3Caller& caller, std::string_view bucket,
                                                   std::string_view key, std::string_view uploadId,
                                                   int64_t partNumber, GetObjectResult& source,
                                                   std::optional<ByteSpan> range) {
  (void)bucket;
  (void)key;
  if (!isValidUploadId(uploadId)) return s3Fail(S3Code::InvalidArgument);
  ByteSpan span{0, source.size == 0 ? 0 : source.size - 1};
  uint64_t length = source.size;
  if (range) {
    if (range->first > range->last || range->last >= source.size) {
      return s3Fail(S3Code::InvalidArgument);
    }
    span = *range;
    length = span.last - span.first + 1;
  }
  auto staging = openForPart(caller.user, uploadId);
  if (!staging) return std::unexpected(staging.error());
  CopyPartResult result;
  Hasher md5(DigestKind::Md5);
  auto slot = staging->claimSlot(partNumber, length);
  if (!slot) return std::unexpected(internalError(slot.error()));
  if (*slot) {
    if (Status copied = copyHashing(source.file.get(), span.first, length, (*slot)->fd(),
                                    (*slot)->offset(), md5);
        !copied) {
      return std::unexpected(internalError(copied.error()));
    }
    result.etag = hexEncode(md5.finish());
    if (Status stored = staging->storeInSlot(partNumber, **slot, length, result.etag); !stored) {
      return std::unexpected(internalError(stored.error()));
    }
  } else {
    auto content = staging->newPartFile();
    if (!content) return std::unexpected(internalError(content.error()));
    if (Status copied = copyHashing(source.file.get(), span.first, length, content->file.fd(),
                                    std::nullopt, md5);
        !copied) {
      return std::unexpected(internalError(copied.error()));
    }
    content->size = length;
    content->md5Hex = hexEncode(md5.finish());
    result.etag = content->md5Hex;
    if (Status stored = staging->storePart(partNumber, std::move(*content)); !stored) {
      return std::unexpected(internalError(stored.error()));
    }
  }
  result.lastModified = std::time(nullptr);
  return result;
}

S3Result<CompleteMultipartResult> S3Backend::CompleteMultipart(
    const S3Caller& caller, std::string_view bucket, std::string_view key,
    std::string_view uploadId, const std::vector<CompletedPart>& parts) {
  if (auto delay = testAssemblyDelay(); delay.count() > 0) std::this_thread::sleep_for(delay);

  if (!isValidUploadId(uploadId)) return s3Fail(S3Code::InvalidArgument);
  const std::string& user = caller.user;
  if (user.empty() || bucketOwner(caller, bucket) != user) return s3Fail(S3Code::AccessDenied);
  // A root or staging area that is missing or refused holds no upload.
  auto root = openUserRoot(user, false);
  if (!root) {
    if (root.error().isNotFound() || isRefusedLink(root.error())) {
      return s3Fail(S3Code::InvalidArgument);
    }
    return std::unexpected(internalError(root.error()));
  }
  auto staging = UploadStaging::open(*root, uploadId);
  if (!staging) {
    const int err = staging.error().sysErrno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) return s3Fail(S3Code::InvalidArgument);
    return std::unexpected(internalError(staging.error()));
  }

  // Part writers wait while a completion holds the assembly file, so no place changes while
  // the parts are checked and assembled.
  auto assembly = staging->lockAssembly();
  if (!assembly) return std::unexpected(internalError(assembly.error()));

  // Every listed part must exist and carry the listed tag before anything is written.
  std::map<int64_t, CheckedPart> checked;
  std::vector<std::string> md5s;
  md5s.reserve(parts.size());
  for (const CompletedPart& entry : parts) {
    auto it = checked.find(entry.partNumber);
    if (it == checked.end()) {
      auto part = staging->openPart(entry.partNumber);
      if (!part) return std::unexpected(internalError(part.error()));
      if (!*part) return s3Fail(S3Code::InvalidPart);
      it = checked
               .emplace(entry.partNumber, CheckedPart{(*part)->size, (*part)->inode,
                                                      std::move((*part)->md5), (*part)->place})
               .first;
    }
    if (!tagMatches(entry.etag, it->second.md5)) return s3Fail(S3Code::InvalidPart);
    md5s.push_back(it->second.md5);
  }
  const std::string etag = assembledEtag(md5s);
  auto metadata = staging->readMetadata();
  if (!metadata) return std::unexpected(internalError(metadata.error()));
  std::optional<std::string_view> storedMetadata;
  if (!metadata->empty()) storedMetadata = *metadata;

  if (*assembly) {
    if (auto placed = completeInPlace(store_, *root, *staging, **assembly, bucket, key, parts,
                                      checked, etag, storedMetadata)) {
      return std::move(*placed);
    }
  }

  auto write = ObjectWrite::begin(store_, *root, bucket, key);
  if (!write) return std::unexpected(objectWriteFailure(write.error()));
  uint64_t size = 0;
  for (const CompletedPart& entry : parts) {
    const CheckedPart& expected = checked.at(entry.partNumber);
    auto part = staging->openPart(entry.partNumber);
    if (!part) return std::unexpected(internalError(part.error()));
    // A part removed or sent again since the check no longer has the listed tag.
    if (!*part || (*part)->inode != expected.inode || (*part)->size != expected.size ||
        (*part)->place != expected.place) {
      return s3Fail(S3Code::InvalidPart);
    }
    if (Status copied =
            copyFileContent((*part)->file.get(), write->fd(), expected.size, (*part)->offset());
        !copied) {
      return std::unexpected(internalError(copied.error()));
    }
    size += expected.size;
  }
  if (auto st = write->commit(
          ObjectRow{static_cast<int64_t>(size), kObjectContentType, etag, storedMetadata});
      !st) {
    return std::unexpected(objectWriteFailure(st.error()));
  }
  staging->retire();
  return CompleteMultipartResult{"", etag, ""};
}

S3Status S3Backend::AbortMultipart(const S3Caller& caller, std::string_view bucket,
                                   std::string_view key, std::string_view uploadId) {
  (void)bucket;
  (void)key;
  if (!isValidUploadId(uploadId)) return s3Fail(S3Code::InvalidArgument);
  // A root that cannot be opened holds no upload: nothing to remove.
  if (auto root = openUserRoot(caller.user, false)) {
    removeUploadStaging(*root, uploadId);
  }
  return {};
}

}  // namespace varnoke::s3
