// Creation and migration of the metadata tables (buckets, objects, external_accounts, and
// object_commits, the journal of object writes in flight), and
// the process-wide database handle that every part of the service uses.
#pragma once

#include <string>

#include "core/database/database.h"
#include "core/error.h"

namespace varnoke {

// Opens the database <config dir>/varnoke-s3.db and brings its schema up to date. Creates
// the config directory (mode 0755) first. Ends the process with "[DB] Fatal: <text>" when
// the handle cannot be prepared and with "[DB] Init error: <text>" when the last schema
// statement fails (which is also how an unopenable file shows).
void initDB();

// initDB() for the database file varnoke-s3.db in `configDir` (tests and tools).
void initDBAt(const std::string& configDir);

// Runs the schema statements on `database`: creates the tables that are missing and adds the
// key columns to an old buckets table and the metadata column to an old objects table. The
// outcomes of these are ignored (adding an existing column fails harmlessly); the failure of a
// later statement is returned.
Status migrateSchema(Database& database);

// The handle set by initDB(). Calling it before initDB() ends the process.
Database& db();

}  // namespace varnoke
