// A multipart/form-data body read as a form: its value fields, and its file parts with their
// content held in memory up to a budget and spilled to temporary files beyond it, so an upload
// of any size passes through with bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/temp_file.h"
#include "http/multipart_reader.h"
#include "http/request.h"

namespace varnoke::http {

struct MultipartFormLimits {
  MultipartLimits framing;
  // File content held in memory, for all file parts of the form together; a part that would
  // go beyond it is written to a temporary file instead (all of it).
  size_t fileMemoryBytes = 32 * 1024 * 1024;
  // The values of all value parts together; more is an error.
  size_t valueBytes = 10 * 1024 * 1024;
  // Whether file parts are kept at all; when not, their content is read and dropped.
  bool keepFiles = false;
  // Opens the directory that spilled parts go to; unset: the service's temporary area
  // (core/storage/service_temp_area.h). Called at most once per form, when first needed.
  std::function<Result<UniqueFd>()> spillDirectory;
};

// One file part: a part with a non-empty file name.
struct FormFile {
  std::string field;        // the part's name
  std::string fileName;     // reduced to its last path element ("/" and "\" both separate)
  std::string contentType;  // the part's Content-Type as sent; may be empty
  uint64_t size = 0;
  std::string memory;       // the content, when it was kept in memory
  TempFile spill;           // the content, when it was spilled (fd() >= 0); removed with it

  bool spilled() const { return spill.fd() >= 0; }
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> values;  // value parts in body order
  std::vector<FormFile> files;                               // file parts in body order
};

// The last path element of a file name as a client sent it: what follows the last "/" or "\"
// (browsers on Windows and some clients send whole paths). May be empty, "." or "..": the
// caller decides whether the result can name a file.
std::string lastPathElement(std::string_view fileName);

// Reads the whole body as a form. Parts whose Content-Disposition is not form-data with a
// name are skipped; a part whose file name is given and not empty is a file, any other a
// value. Errors: the framing's (MultipartReader), "multipart body: form values too large",
// the body reader's, or a spill file that could not be made or written ("multipart body:
// cannot store file part: ..."). Spill files made before a failure are removed.
Result<MultipartForm> readMultipartForm(BodyReader& body, std::string_view boundary,
                                        const MultipartFormLimits& limits);

}  // namespace varnoke::http
