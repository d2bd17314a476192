// A multipart/form-data body read as a form: its value fields, and its file parts with their
// content held in memory up to a budget and spilled to temporary files beyond it, so an upload
// of any size passes through with bounded memory. Read whole (readMultipartForm) or part by
// part (MultipartFormReader), so that a caller can act on the fields that come before a file
// before any byte of the file is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/spill_room.h"
#include "core/storage/temp_file.h"
#include "http/multipart_reader.h"
#include "http/request.h"

namespace varnoke::http {

struct MultipartFormLimits {
  MultipartLimits framing;
  // File content held in memory, for all file parts of the form together; a part that would
  // go beyond it is written to a temporary file instead (all of it).
  size_t fileMemoryBytes = 32 * 1024 * 1024;
  // The largest file part kept; a larger one fails the form as too large (isFileTooLarge).
  uint64_t maxFileBytes = std::numeric_limits<uint64_t>::max();
  // The values of all value parts together; more is an error.
  size_t valueBytes = 10 * 1024 * 1024;
  // Whether file parts are kept at all; when not, their content is read and dropped.
  bool keepFiles = false;
  // Opens the directory that spilled parts go to; unset: the service's temporary area
  // (core/storage/service_temp_area.h). Called at most once per form, when first needed.
  std::function<Result<UniqueFd>()> spillDirectory;
  // What spilled parts leave free on the spill directory's file system; past it the form
  // fails as having no room (isNoRoomToSpill). Unset: the service's floor.
  std::optional<FreeSpaceFloor> spillFloor;
};

// One file part: a part with a non-empty file name.
struct FormFile {
  std::string field;        // the part's name
  std::string fileName;     // reduced to its last path element ("/" and "\" both separate)
  std::string contentType;  // the part's Content-Type as sent; may be empty
  uint64_t size = 0;
  std::string memory;  // the content, when it was kept in memory
  TempFile spill;      // the content, when it was spilled (fd() >= 0); removed with it

  bool spilled() const { return spill.fd() >= 0; }
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> values;  // value parts in body order
  std::vector<FormFile> files;                              // file parts in body order
};

// The last path element of a file name as a client sent it: what follows the last "/" or "\"
// (browsers on Windows and some clients send whole paths). May be empty, "." or "..": the
// caller decides whether the result can name a file.
std::string lastPathElement(std::string_view fileName);

// Whether a form failed because a file part was larger than maxFileBytes (EFBIG).
bool isFileTooLarge(const Error& e);
// Whether a form failed because a file part could not be spilled without taking the spill
// directory's file system below its floor of free space, or that file system was full
// (ENOSPC).
bool isNoRoomToSpill(const Error& e);

// Reads a multipart body part by part. Parts whose Content-Disposition is not form-data with
// a name are skipped; a part whose file name is given and not empty is a file, any other a
// value. Errors: the framing's (MultipartReader), "multipart body: form values too large",
// the body reader's, a file part beyond maxFileBytes ("multipart body: file part larger than
// N bytes", EFBIG), or a spill file that could not be made or written ("multipart body:
// cannot store file part: ...", ENOSPC when the floor would be passed). After an error every
// call returns it again. Not thread-safe.
class MultipartFormReader {
 public:
  // `body` must outlive the reader; `limits` is copied.
  MultipartFormReader(BodyReader& body, std::string_view boundary, MultipartFormLimits limits);

  // A value part, read whole, or the head of a file part whose content is still unread.
  struct Part {
    std::string field;
    std::optional<std::string> fileName;  // set for a file part
    std::string contentType;
    std::string value;  // a value part's content
  };
  // The next part the form uses, skipping what is left of the current one; nothing after
  // the closing boundary.
  Result<std::optional<Part>> next();

  // The next run of the current file part's content, valid until the next call; empty at
  // the end of the part. For callers that keep the content their own way.
  Result<std::string_view> readContent();

  // Reads the rest of the current file part `head` into a FormFile: in memory while the
  // form's file memory allows, spilled beyond it.
  Result<FormFile> readFile(Part head);

 private:
  MultipartReader reader_;
  const MultipartFormLimits limits_;
  size_t memoryLeft_;
  size_t valueBytesLeft_;
};

// Reads the whole body as a form with a MultipartFormReader (the same parts and errors);
// file parts are kept only when limits.keepFiles says so. Spill files made before a failure
// are removed.
Result<MultipartForm> readMultipartForm(BodyReader& body, std::string_view boundary,
                                        const MultipartFormLimits& limits);

}  // namespace varnoke::http
