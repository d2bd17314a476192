// The tables of the metadata database and their upgrades: buckets, objects, external_accounts
// (the remote accounts), object_commits, the journal of object writes in flight, and
// instances, the heartbeats of the instances sharing the database.
#pragma once

#include "core/database/database.h"
#include "core/error.h"

namespace varnoke {

// Runs the schema statements on `database`: creates the tables that are missing and, on SQLite,
// adds the key columns to an old buckets table, the metadata column to an old objects table
// and the instance column to an old journal
// (the outcomes of these are ignored: adding an existing column fails harmlessly). On
// PostgreSQL, instances starting together take turns under a lock. The failure of any other
// statement is returned.
Status migrateSchema(Database& database);

}  // namespace varnoke
