// The form of a proxy upload, read as it streams in, so that the caller can check the account
// and the token before any byte of the file is kept: callers without either are refused
// without the service holding their upload, whatever its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/shared_budget.h"
#include "http/multipart_form.h"
#include "http/request.h"

namespace varnoke::proxy {

struct UploadFormLimits {
  // File content held in memory before the rest spills to a temporary file.
  size_t fileMemoryBytes = 100 * 1024 * 1024;
  // The largest file taken.
  uint64_t maxFileBytes = uint64_t{5} << 30;
  // All value fields together (account, token, s3_filename, path are short).
  size_t valueBytes = 64 * 1024;
  // A file part that comes before the account and the token is held in memory, up to this
  // many bytes, taken from `earlyFileBudget` (shared by every upload) as they come.
  size_t earlyFileBytes = 8 * 1024 * 1024;
  SharedBudget* earlyFileBudget = nullptr;
};

// Why a form was not read to its end. Failures carry these errnos: EFBIG for a file beyond
// maxFileBytes, ENOSPC when spilling would pass the temporary area's floor of free space,
// EBUSY when the early-file budget has no room now; anything else is a malformed or broken
// body ("multipart body: ...", the connection's own failures).
struct UploadFormOutcome {
  bool refused = false;          // the gate said no
  std::optional<Error> failure;  // the body could not be read
};

// The fields and the file of an upload form.
class UploadForm {
 public:
  explicit UploadForm(const http::QueryParams& query) : query_(query) {}

  // The value of `name` as form values go: the query's first, then the body's first; "" when
  // neither has it.
  std::string get(std::string_view name) const;
  // Whether the query or a field read so far names `name`.
  bool knows(std::string_view name) const;

  // The first file part named "file", once read.
  std::optional<http::FormFile> file;

 private:
  friend UploadFormOutcome readUploadForm(http::Request&, std::string_view, const UploadFormLimits&,
                                          const std::function<bool(const UploadForm&)>&,
                                          UploadForm&);
  const http::QueryParams& query_;
  std::vector<std::pair<std::string, std::string>> fields_;
  // A file held before the credentials were known stays counted until the form goes.
  BudgetReservation earlyBytes_;
};

// Decides on the credentials once: given the form as far as it is known, returns whether the
// upload may go on. Its refusal ends the reading at once, the rest of the body unread.
using UploadGate = std::function<bool(const UploadForm&)>;

// Reads the multipart body of `request` (boundary given) into `form`. The gate is asked as soon
// as "account" and "token" are both known: at once when the query names them, else when the
// file part begins, after the fields before it; when the file part comes first it is held
// in memory within earlyFileBytes (beyond it: a malformed-body failure telling the client to
// send the fields first) and the gate is asked at the end of the body. Parts other than the
// first "file" file part are read and dropped. The file's spill file, if any, goes with it.
UploadFormOutcome readUploadForm(http::Request& request, std::string_view boundary,
                                 const UploadFormLimits& limits, const UploadGate& gate,
                                 UploadForm& form);

}  // namespace varnoke::proxy
