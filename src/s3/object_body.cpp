/*
 * Copies an object body into an open file in 1 MiB chunks, hashing each chunk with MD5, and
 * returns the byte count with the hex digest.
 */
#include "s3/object_body.h"

#include <memory>

#include "core/crypto.h"
#include "core/storage/temp_file.h"

namespace varnoke::s3 {

S3Result<WrittenBody> writeBodyToFile(ObjectBody& body, int fd) {
  constexpr size_t kChunk = 1024 * 1024;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  Hasher md5(DigestKind::Md5);
  WrittenBody written;
  for (;;) {
    auto n = body.read(buf.get(), kChunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    std::string_view chunk(buf.get(), *n);
    md5.update(chunk);
    if (Status w = writeAll(fd, chunk); !w) return std::unexpected(internalError(w.error()));
    written.size += *n;
  }
  // This runs only once read() has returned 0. A failed end check fails the call even though every
  // byte is already in the file.
  if (auto st = body.finish(); !st) return std::unexpected(st.error());
  written.md5Hex = hexEncode(md5.finish());
  return written;
}

}  // namespace varnoke::s3
