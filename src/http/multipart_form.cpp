#include "http/multipart_form.h"

#include <optional>

#include "core/storage/service_temp_area.h"
#include "http/mime_header.h"

namespace varnoke::http {
namespace {

constexpr mode_t kSpillFileMode = 0600;

std::unexpected<Error> cannotStore(const Error& e) {
  return std::unexpected(
      Error{"multipart body: cannot store file part: " + e.message, e.sysErrno});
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
// spill file.
class FileSink {
 public:
  FileSink(FormFile& file, size_t& memoryLeft, const MultipartFormLimits& limits)
      : file_(file), memoryLeft_(memoryLeft), limits_(limits) {}

  Status add(std::string_view data) {
    file_.size += data.size();
    if (!limits_.keepFiles) return {};
    if (!file_.spilled()) {
      if (data.size() <= memoryLeft_) {
        file_.memory.append(data);
        memoryLeft_ -= data.size();
        return {};
      }
      if (Status moved = spill(); !moved) return moved;
    }
    return writeAll(file_.spill.fd(), data);
  }

 private:
  // Moves what is in memory to a new spill file and gives its memory back to the budget.
  Status spill() {
    auto dir = limits_.spillDirectory ? limits_.spillDirectory() : openServiceTempArea();
    if (!dir) return std::unexpected(dir.error());
    auto temp = TempFile::create(std::move(*dir), kSpillFileMode);
    if (!temp) return std::unexpected(temp.error());
    file_.spill = std::move(*temp);
    if (Status written = writeAll(file_.spill.fd(), file_.memory); !written) return written;
    memoryLeft_ += file_.memory.size();
    std::string().swap(file_.memory);
    return {};
  }

  FormFile& file_;
  size_t& memoryLeft_;
  const MultipartFormLimits& limits_;
};

}  // namespace

std::string lastPathElement(std::string_view fileName) {
  const size_t cut = fileName.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? fileName : fileName.substr(cut + 1));
}

Result<MultipartForm> readMultipartForm(BodyReader& body, std::string_view boundary,
                                        const MultipartFormLimits& limits) {
  MultipartReader reader(body, boundary, limits.framing);
  MultipartForm form;
  size_t memoryLeft = limits.fileMemoryBytes;
  size_t valueBytesLeft = limits.valueBytes;
  for (;;) {
    auto head = reader.nextPart();
    if (!head) return std::unexpected(head.error());
    if (!*head) break;
    std::optional<PartRole> role = roleOf(**head);
    if (!role) continue;  // its content is skipped by the next nextPart()

    if (role->fileName) {
      FormFile file;
      file.field = std::move(role->field);
      file.fileName = std::move(*role->fileName);
      file.contentType = std::move((*head)->contentType);
      FileSink sink(file, memoryLeft, limits);
      for (;;) {
        auto data = reader.readContent();
        if (!data) return std::unexpected(data.error());
        if (data->empty()) break;
        if (Status added = sink.add(*data); !added) return cannotStore(added.error());
      }
      if (limits.keepFiles) form.files.push_back(std::move(file));
      continue;
    }

    std::string value;
    for (;;) {
      auto data = reader.readContent();
      if (!data) return std::unexpected(data.error());
      if (data->empty()) break;
      if (data->size() > valueBytesLeft) {
        return std::unexpected(Error{"multipart body: form values too large"});
      }
      valueBytesLeft -= data->size();
      value.append(*data);
    }
    form.values.emplace_back(std::move(role->field), std::move(value));
  }
  return form;
}

}  // namespace varnoke::http
