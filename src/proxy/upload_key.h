// The key a file uploaded through the token-guarded proxy route lands under: the file name,
// below the folder named by the `path` field when there is one.
#pragma once

#include <string>
#include <string_view>

namespace varnoke::proxy {

// `path` without its leading and trailing "/" (every one of them).
std::string_view uploadFolderOf(std::string_view path);

// The upload's key. Without a folder it is `fileName` as it stands. With one, a local bucket
// gets folder and name joined with "/" and cleaned (repeated "/" collapse, "." goes, ".."
// takes the segment before it), as the files on disk are named; a remote account gets
// folder + "/" + name unchanged, since remote keys are plain strings ("a//b" is a key).
std::string uploadKey(std::string_view path, std::string_view fileName, bool local);

}  // namespace varnoke::proxy
