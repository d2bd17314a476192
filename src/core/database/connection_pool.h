// A bounded pool of database connections of one kind, shared by the request threads. take()
// lends an idle connection, opens a new one while fewer than the cap are open, and otherwise
// waits for one to come back; put() takes a connection back, or drops it when it is no longer
// fit to serve (a broken session), which frees its place for a fresh one. A connection taken
// and not yet put back counts as open wherever the taker keeps it meanwhile (a lock's session
// held until the lock is released). Lease puts its connection back when it goes out of scope.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varnoke {

template <class Conn>
class ConnectionPool {
 public:
  using Open = std::function<Result<std::unique_ptr<Conn>>()>;
  // Whether a connection given back may serve again; null: always.
  using Fit = std::function<bool(const Conn&)>;

  ConnectionPool(size_t cap, Open open, Fit fit = {})
      : cap_(cap), open_(std::move(open)), fit_(std::move(fit)) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection of the pool's, idle or newly opened; the opener's failure when it fails.
  Result<std::unique_ptr<Conn>> take() {
    {
      std::unique_lock lock(mutex_);
      returned_.wait(lock, [&] { return !idle_.empty() || opened_ < cap_; });
      if (!idle_.empty()) {
        std::unique_ptr<Conn> conn = std::move(idle_.back());
        idle_.pop_back();
        return conn;
      }
      ++opened_;  // its place is reserved; the opening happens outside the lock
    }
    Result<std::unique_ptr<Conn>> conn = open_();
    if (!conn) put(nullptr);
    return conn;
  }

  // Takes back a connection taken before; null (or one no longer fit) gives up its place.
  void put(std::unique_ptr<Conn> conn) {
    std::lock_guard lock(mutex_);
    if (conn && (!fit_ || fit_(*conn))) {
      idle_.push_back(std::move(conn));
    } else {
      --opened_;
    }
    returned_.notify_one();
  }

  // A taken connection that goes back to its pool when the lease ends.
  class Lease {
   public:
    Lease(ConnectionPool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (conn_) pool_->put(std::move(conn_));
    }
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Conn> conn_;
  };

  Result<Lease> lease() {
    Result<std::unique_ptr<Conn>> conn = take();
    if (!conn) return std::unexpected(conn.error());
    return Lease(this, std::move(*conn));
  }

 private:
  const size_t cap_;
  const Open open_;
  const Fit fit_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Conn>> idle_;
  size_t opened_ = 0;  // idle, lent out and kept by takers
};

}  // namespace varnoke
