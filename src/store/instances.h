// The instances table: one row per instance of the service sharing the database, with the mark
// of the process now running under that name and the time of its last heartbeat. An instance
// that starts waits for an earlier process under its name to go quiet (it crashed or stopped)
// before taking the name, so two live processes never treat one another's unfinished writes
// as their own (service/instance_claim.h). Every call fails with the database's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnoke {

class Database;

// The last heartbeat under one name.
struct InstanceBeat {
  std::string mark;  // random per process
  int64_t at = 0;    // seconds since the epoch, by the beating instance's clock
};

class Instances {
 public:
  explicit Instances(Database& database) : database_(database) {}

  // The last heartbeat under `id`; nothing before the first.
  Result<std::optional<InstanceBeat>> lastBeat(std::string_view id);
  // Records a heartbeat of the process `mark` under `id` at `at`.
  Status beat(std::string_view id, std::string_view mark, int64_t at);

 private:
  Database& database_;
};

}  // namespace varnoke
