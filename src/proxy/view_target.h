// What a view or download request asks for, read from its path and query without touching
// anything: the bucket or account name, the media type to send, whether to make a thumbnail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnoke::proxy {

// The name a decoded request path addresses: its last "/"-separated piece without the
// piece's extension (the tail from its last "."), removed once: ".../acme.jpg" -> "acme",
// ".../my.photos.png" -> "my.photos", ".../acme.tar.gz" -> "acme.tar", ".../.x" -> "",
// ".../" -> "". Nothing when the path has fewer than 3 pieces (fewer than two "/").
std::optional<std::string_view> viewNameOf(std::string_view path);

// The media type of a local file: the key's extension in the media-type table, else
// "application/octet-stream".
std::string localContentType(std::string_view key);

// The media type of a remote object: the type the remote reported, unless it is empty or a
// generic "binary/octet-stream" / "application/octet-stream"; then the key's extension in the
// media-type table; failing that "image/jpeg" when the path holds "/img/", "application/pdf"
// when it holds "/doc/", else "" (sent as an empty Content-Type).
std::string remoteContentType(std::string_view reported, std::string_view key,
                              std::string_view path);

// The thumbnail width asked for by the `w` query value, when a thumbnail is to be tried for
// content of `contentType`: only "image/..." types (exact lower case) and widths that
// parseThumbnailWidth accepts. Whether the content decodes is up to makeThumbnail.
std::optional<int> thumbnailWidthFor(std::string_view contentType, std::string_view w);

}  // namespace varnoke::proxy
