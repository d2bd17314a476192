// Blocking writes and the closing handshake on a connected socket: the few system-call loops
// every reply of the server goes through, whether a handler's or the server's own refusal.
// A peer that goes away never raises SIGPIPE (MSG_NOSIGNAL); sendfile relies on the server
// ignoring SIGPIPE.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <sys/uio.h>

namespace varnoke::http {

// Milliseconds from now until `deadline` as poll() takes them: 0 once passed, never negative.
int millisUntil(std::chrono::steady_clock::time_point deadline);

// Sends every byte of the `count` buffers of `iov` with sendmsg (`flags`, e.g. MSG_MORE,
// added to MSG_NOSIGNAL), waiting for room as long as it takes. Rewrites `iov` as bytes go.
// Result: false once the peer is gone or the socket fails.
bool sendAll(int fd, iovec* iov, int count, int flags);

// sendAll for one text.
bool sendText(int fd, std::string_view text);

// One send of `text` without waiting: for a peer that may not be reading. Whatever does not
// fit the socket buffer at once is dropped.
void sendWithoutWaiting(int fd, std::string_view text);

// Sends `length` bytes of the file `fileFd` from `offset` to the socket `fd`: sendfile, or a
// copy through user space for descriptors sendfile cannot read (pipes, special files).
// Result: false when not all of them went out (peer gone, read error, file shorter than
// promised); the reply's framing is then broken and the connection must close.
bool sendFileBytes(int fd, int fileFd, uint64_t offset, uint64_t length);

// Ends our side of the connection so the peer reads the reply to its end, then discards what
// the peer still sends for up to a second (and at most a few MiB): closing with unread input
// resets the connection, which can destroy the reply before the peer has read it. Blocks.
void lingeringShutdown(int fd);

// The same without waiting: ends our side and discards only the input already queued. For
// the accepting thread, which must not block on one peer.
void shutdownWithoutWaiting(int fd);

}  // namespace varnoke::http
