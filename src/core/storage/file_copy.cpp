/*
 * Each function tries copy_file_range first. On failure it falls back from the offset reached so
 * far, so bytes already copied are never sent twice. copyFileContent has a middle sendfile stage;
 * copyFileRange does not, because sendfile writes at the output's file position while
 * copyFileRange must write at outOffset.
 */
#include "core/storage/file_copy.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include <sys/sendfile.h>
#include <unistd.h>

#include "core/storage/temp_file.h"

namespace varnoke {
namespace {

constexpr size_t kCopyChunk = 1024 * 1024;

}  // namespace

Status copyFileContent(int in, int out, uint64_t length, uint64_t from) {
  const uint64_t end = from + length;
  off_t offset = static_cast<off_t>(from);
  // copy_file_range, sendfile and the read loop all advance offset, so remaining() is what no
  // stage has copied yet.
  auto remaining = [&] { return end - static_cast<uint64_t>(offset); };
  auto shortSource = [] { return fail("copy: the source ended early", EIO); };

  bool kernelCopy = true;
  while (kernelCopy && remaining() > 0) {
    // A null output offset writes at out's own position and advances it. Each call is capped at 1
    // GiB, so 3 GiB takes at least three calls.
    ssize_t n = ::copy_file_range(in, &offset, out, nullptr,
                                  static_cast<size_t>(std::min<uint64_t>(remaining(), 1 << 30)), 0);
    if (n > 0) continue;
    if (n == 0) return shortSource();
    if (errno == EINTR) continue;
    // These errors mean the kernel cannot copy between this pair of files. Any other error ends
    // the copy.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EBADF) {
      return failErrno("copy");
    }
    kernelCopy = false;
  }
  bool sendFile = true;
  while (sendFile && remaining() > 0) {
    ssize_t n =
        ::sendfile(out, in, &offset, static_cast<size_t>(std::min<uint64_t>(remaining(), 1 << 30)));
    if (n > 0) continue;
    if (n == 0) return shortSource();
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return failErrno("copy");
    sendFile = false;
  }
  if (remaining() == 0) return {};
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  while (remaining() > 0) {
    // pread leaves in's position alone; writeAll appends at out's position, as the kernel stages
    // do.
    ssize_t n = ::pread(in, buf.get(), std::min<uint64_t>(remaining(), kCopyChunk), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("read");
    if (n == 0) return shortSource();
    if (Status w = writeAll(out, std::string_view(buf.get(), static_cast<size_t>(n))); !w) {
      return w;
    }
    offset += n;
  }
  return {};
}

Status copyFileRange(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t length) {
  auto in64 = static_cast<off_t>(inOffset);
  auto out64 = static_cast<off_t>(outOffset);
  const auto inEnd = static_cast<off_t>(inOffset + length);
  auto remaining = [&] { return static_cast<uint64_t>(inEnd - in64); };
  auto shortSource = [] { return fail("copy: the source ended early", EIO); };
  while (remaining() > 0) {
    // Both offsets are passed by pointer, so the kernel advances them and neither descriptor's
    // position moves.
    ssize_t n = ::copy_file_range(in, &in64, out, &out64,
                                  static_cast<size_t>(std::min<uint64_t>(remaining(), 1 << 30)), 0);
    if (n > 0) continue;
    if (n == 0) return shortSource();
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EBADF) {
      return failErrno("copy");
    }
    break;
  }
  if (remaining() == 0) return {};
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  while (remaining() > 0) {
    ssize_t n = ::pread(in, buf.get(), std::min<uint64_t>(remaining(), kCopyChunk), in64);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("read");
    if (n == 0) return shortSource();
    // pwriteAll writes at out64, which leaves out's position unchanged too.
    if (Status w = pwriteAll(out, std::string_view(buf.get(), static_cast<size_t>(n)),
                             static_cast<uint64_t>(out64));
        !w) {
      return w;
    }
    in64 += n;
    out64 += n;
  }
  return {};
}

}  // namespace varnoke
