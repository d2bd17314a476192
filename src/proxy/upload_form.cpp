/*
 * Streams a multipart upload body into an UploadForm and settles on the credentials as early as
 * they are known. readUploadForm walks the parts in order and keeps the value fields. Through
 * decide it asks the gate once: at the start, at the first "file" file part, or at the end of the
 * body. A file part met before that decision is buffered by holdEarlyFile within the early-file
 * limits; one met after it goes to the reader's own file handling.
 */
#include "proxy/upload_form.h"

#include <fmt/format.h>

namespace varnoke::proxy {
namespace {

constexpr std::string_view kFileField = "file";

std::unexpected<Error> earlyFileTooLarge(size_t limit) {
  return std::unexpected(
      Error{fmt::format("multipart body: a file part of more than {} MiB must "
                        "come after the account and token fields",
                        limit >> 20)});
}

std::unexpected<Error> earlyFileBusy() {
  return std::unexpected(Error{"too many uploads waiting for their account and token", EBUSY});
}

// Reads the rest of the current file part into memory, taking each byte from the early-file
// budget into `held` before it is kept.
Result<http::FormFile> holdEarlyFile(http::MultipartFormReader& reader,
                                     http::MultipartFormReader::Part head,
                                     const UploadFormLimits& limits, BudgetReservation& held) {
  http::FormFile file;
  file.field = std::move(head.field);
  file.fileName = head.fileName.value_or(std::string());
  file.contentType = std::move(head.contentType);
  if (limits.earlyFileBudget != nullptr) held = limits.earlyFileBudget->empty();
  for (;;) {
    auto data = reader.readContent();
    if (!data) return std::unexpected(data.error());
    if (data->empty()) break;
    // The check compares against the room left, earlyFileBytes minus what is already held, so it
    // cannot wrap. With 8 MiB allowed and 7 MiB held, a 2 MiB chunk fails.
    if (data->size() > limits.earlyFileBytes - file.memory.size()) {
      return earlyFileTooLarge(limits.earlyFileBytes);
    }
    if (limits.earlyFileBudget != nullptr && !held.tryGrow(data->size())) return earlyFileBusy();
    file.memory.append(*data);
  }
  file.size = file.memory.size();
  return file;
}

}  // namespace

std::string UploadForm::get(std::string_view name) const {
  // The query wins over the body fields, and within each, the first of several same-named values
  // wins.
  if (const std::string* v = query_.find(name)) return *v;
  for (const auto& [n, v] : fields_)
    if (n == name) return v;
  return {};
}

bool UploadForm::knows(std::string_view name) const {
  if (query_.has(name)) return true;
  for (const auto& [n, v] : fields_)
    if (n == name) return true;
  return false;
}

UploadFormOutcome readUploadForm(http::Request& request, std::string_view boundary,
                                 const UploadFormLimits& limits, const UploadGate& gate,
                                 UploadForm& form) {
  UploadFormOutcome outcome;
  bool decided = false;
  // Asks the gate once, when both credentials are known or when `final`.
  auto decide = [&](bool final) {
    // Before the decision, decide answers true unless both names are known or `final` is set.
    // After the decision it answers true, because a refusal has already ended the reading.
    if (decided || (!final && !(form.knows("account") && form.knows("token")))) return true;
    decided = true;
    outcome.refused = !gate(form);
    return !outcome.refused;
  };
  if (!decide(false)) return outcome;

  http::MultipartFormLimits multipart;
  multipart.keepFiles = true;
  multipart.fileMemoryBytes = limits.fileMemoryBytes;
  multipart.maxFileBytes = limits.maxFileBytes;
  multipart.valueBytes = limits.valueBytes;
  http::MultipartFormReader reader(request.body(), boundary, std::move(multipart));
  for (;;) {
    auto part = reader.next();
    if (!part) {
      outcome.failure = part.error();
      return outcome;
    }
    if (!*part) break;
    if (!(*part)->fileName) {
      form.fields_.emplace_back(std::move((*part)->field), std::move((*part)->value));
      continue;
    }
    if ((*part)->field != kFileField || form.file) continue;  // read and dropped
    if (!decide(false)) return outcome;
    // If decided is true here, the gate has already said yes, so the file may spill to disk. If it
    // is still false, the fields before the file lacked a credential, so the file is held in
    // memory.
    auto file = decided ? reader.readFile(std::move(**part))
                        : holdEarlyFile(reader, std::move(**part), limits, form.earlyBytes_);
    if (!file) {
      outcome.failure = file.error();
      return outcome;
    }
    form.file = std::move(*file);
  }
  // A form that never named both credentials is judged here as it stands. Its outcome is only
  // `refused`, because the body has already been read to its end.
  decide(true);
  return outcome;
}

}  // namespace varnoke::proxy
