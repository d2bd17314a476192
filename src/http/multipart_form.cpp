#include "http/multipart_form.h"

#include <fmt/format.h>

#include "core/storage/service_temp_area.h"
#include "http/mime_header.h"

namespace varnoke::http {
namespace {

constexpr mode_t kSpillFileMode = 0600;
// Free space is asked of the file system once per this many spilled bytes, for the bytes
// about to be written and this much beyond them.
constexpr uint64_t kSpillRoomStep = 1024 * 1024;

std::unexpected<Error> cannotStore(const Error& e) {
  return std::unexpected(Error{"multipart body: cannot store file part: " + e.message, e.sysErrno});
}

// What a part is, from its Content-Disposition: nothing for a part the form does not use.
struct PartRole {
  std::string field;
  std::optional<std::string> fileName;  // set and not empty for a file part
};

std::optional<PartRole> roleOf(const PartHead& head) {
  auto disposition = parseMimeHeader(head.contentDisposition);
  if (!disposition || disposition->value != "form-data") return std::nullopt;
  const std::string* name = disposition->param("name");
  if (!name || name->empty()) return std::nullopt;
  PartRole role{*name, std::nullopt};
  if (const std::string* file = disposition->param("filename"); file && !file->empty()) {
    role.fileName = lastPathElement(*file);
  }
  return role;
}

// Receives one file part's content: in memory while the form's budget allows, then in a
// spill file, while the file system keeps its floor of free space.
class FileSink {
 public:
  FileSink(FormFile& file, size_t& memoryLeft, const MultipartFormLimits& limits)
      : file_(file), memoryLeft_(memoryLeft), limits_(limits) {}

  Status add(std::string_view data) {
    file_.size += data.size();
    if (!file_.spilled()) {
      if (data.size() <= memoryLeft_) {
        file_.memory.append(data);
        memoryLeft_ -= data.size();
        return {};
      }
      if (Status moved = spill(); !moved) return moved;
    }
    return write(data);
  }

 private:
  // Moves what is in memory to a new spill file and gives its memory back to the budget.
  Status spill() {
    auto dir = limits_.spillDirectory ? limits_.spillDirectory() : openServiceTempArea();
    if (!dir) return std::unexpected(dir.error());
    auto temp = TempFile::create(std::move(*dir), kSpillFileMode);
    if (!temp) return std::unexpected(temp.error());
    file_.spill = std::move(*temp);
    if (Status written = write(file_.memory); !written) return written;
    memoryLeft_ += file_.memory.size();
    std::string().swap(file_.memory);
    return {};
  }

  Status write(std::string_view data) {
    if (spilled_ + data.size() > roomChecked_) {
      const FreeSpaceFloor floor = limits_.spillFloor.value_or(spillFreeSpaceFloor());
      if (Status room = checkSpillRoom(file_.spill.dirFd(), data.size() + kSpillRoomStep, floor);
          !room) {
        return room;
      }
      roomChecked_ = spilled_ + data.size() + kSpillRoomStep;
    }
    spilled_ += data.size();
    return writeAll(file_.spill.fd(), data);
  }

  FormFile& file_;
  size_t& memoryLeft_;
  const MultipartFormLimits& limits_;
  uint64_t spilled_ = 0;      // bytes written to the spill file
  uint64_t roomChecked_ = 0;  // the spill may grow to this before free space is asked again
};

}  // namespace

std::string lastPathElement(std::string_view fileName) {
  const size_t cut = fileName.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? fileName : fileName.substr(cut + 1));
}

bool isFileTooLarge(const Error& e) { return e.sysErrno == EFBIG; }

bool isNoRoomToSpill(const Error& e) { return e.sysErrno == ENOSPC; }

MultipartFormReader::MultipartFormReader(BodyReader& body, std::string_view boundary,
                                         MultipartFormLimits limits)
    : reader_(body, boundary, limits.framing),
      limits_(std::move(limits)),
      memoryLeft_(limits_.fileMemoryBytes),
      valueBytesLeft_(limits_.valueBytes) {}

Result<std::optional<MultipartFormReader::Part>> MultipartFormReader::next() {
  for (;;) {
    auto head = reader_.nextPart();
    if (!head) return std::unexpected(head.error());
    if (!*head) return std::nullopt;
    std::optional<PartRole> role = roleOf(**head);
    if (!role) continue;  // its content is skipped by the next nextPart()

    Part part;
    part.field = std::move(role->field);
    part.contentType = std::move((*head)->contentType);
    if (role->fileName) {
      part.fileName = std::move(role->fileName);
      return part;
    }
    for (;;) {
      auto data = reader_.readContent();
      if (!data) return std::unexpected(data.error());
      if (data->empty()) break;
      if (data->size() > valueBytesLeft_) {
        return std::unexpected(Error{"multipart body: form values too large"});
      }
      valueBytesLeft_ -= data->size();
      part.value.append(*data);
    }
    return part;
  }
}

Result<std::string_view> MultipartFormReader::readContent() { return reader_.readContent(); }

Result<FormFile> MultipartFormReader::readFile(Part head) {
  FormFile file;
  file.field = std::move(head.field);
  file.fileName = head.fileName.value_or(std::string());
  file.contentType = std::move(head.contentType);
  FileSink sink(file, memoryLeft_, limits_);
  for (;;) {
    auto data = reader_.readContent();
    if (!data) return std::unexpected(data.error());
    if (data->empty()) break;
    if (data->size() > limits_.maxFileBytes - file.size) {
      return std::unexpected(
          Error{fmt::format("multipart body: file part larger than {} bytes", limits_.maxFileBytes),
                EFBIG});
    }
    if (Status added = sink.add(*data); !added) return cannotStore(added.error());
  }
  return file;
}

Result<MultipartForm> readMultipartForm(BodyReader& body, std::string_view boundary,
                                        const MultipartFormLimits& limits) {
  MultipartFormReader reader(body, boundary, limits);
  MultipartForm form;
  for (;;) {
    auto part = reader.next();
    if (!part) return std::unexpected(part.error());
    if (!*part) break;
    if (!(*part)->fileName) {
      form.values.emplace_back(std::move((*part)->field), std::move((*part)->value));
      continue;
    }
    if (!limits.keepFiles) continue;  // its content is read and dropped by the next part
    auto file = reader.readFile(std::move(**part));
    if (!file) return std::unexpected(file.error());
    form.files.push_back(std::move(*file));
  }
  return form;
}

}  // namespace varnoke::http
