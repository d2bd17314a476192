// The service configuration: a process-wide table of JSON values read from
// <config dir>/serverconfig.json at start and merged again every 5 seconds (the settings'
// configReloadInterval). Only two questions are ever asked of it: where a user's storage root
// is, and whether users other than root may create buckets. Safe to use from any thread.
#pragma once

#include <string>
#include <string_view>

namespace varnoke {

// Reads serverconfig.json from the configuration directory and merges it into the table.
// An unreadable file or invalid JSON changes nothing; a JSON object sets or replaces each of
// its members (a key given twice: the later one counts; keys absent from the file keep their
// values); the literal null empties the table; any other JSON value changes nothing. Never
// fails and logs nothing.
void loadConfig();

// loadConfig() for a file at `path` (tests and tools).
void loadConfigFile(const std::string& path);

// Starts a detached thread that runs loadConfig() every configReloadInterval of the settings
// (5 seconds unless set otherwise) for the life of the process. Call once, after the first
// loadConfig().
void startConfigReloadLoop();

// The storage root of `user`. A non-empty string `s3_storage_path` is a template whose every
// "{username}" becomes the user name (the result is used as is, not cleaned); otherwise the
// root is /home/<user>/.varnoke/s3, joined and cleaned. The user name is not checked here:
// callers pass only names that identified a user.
std::string getStoragePath(std::string_view user);

// Whether users other than root may create buckets: `s3_allow_create_bucket` when it is a
// JSON boolean, else true.
bool isCreateBucketAllowed();

// Empties the table (tests only).
void resetConfigForTesting();

}  // namespace varnoke
