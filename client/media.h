#pragma once
// Files that may stand in a template's media header, and the permanent header media the gateway stores.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::client {

struct HeaderMediaRule {
    std::string_view kind;                         // "image", "video" or "document"
    std::span<const std::string_view> extensions;  // lower case, with the dot
    std::uintmax_t max_bytes;                      // the largest accepted size, itself accepted
};

inline constexpr std::string_view IMAGE_EXTENSIONS[] = {".jpg", ".jpeg", ".png"};
inline constexpr std::string_view VIDEO_EXTENSIONS[] = {".mp4", ".3gp", ".3gpp"};
inline constexpr std::string_view DOCUMENT_EXTENSIONS[] = {".pdf", ".doc", ".docx", ".xls",
                                                           ".xlsx", ".ppt", ".pptx", ".txt"};
inline constexpr HeaderMediaRule HEADER_MEDIA_RULES[] = {
    {"image", IMAGE_EXTENSIONS, 5242880},
    {"video", VIDEO_EXTENSIONS, 16777216},
    {"document", DOCUMENT_EXTENSIONS, 104857600},
};

// Nothing when the file may be a header of `kind`; "ext" for an unknown kind (tested first) or extension,
// "missing" when `path` is no existing regular file, "size" when it is larger than the kind's limit.
// An error of the size query itself is thrown (std::filesystem::filesystem_error).
std::optional<std::string> check_header_file(std::string_view kind, const std::filesystem::path& path);

// The template's own stored header media (`header_media` of the record) as media ready to send by link:
// {kind, link, auto: true, filename | display_name, mime_type, file_size}; null when there is none that may
// be sent: not https, temporary, on Meta's short-lived hosts, or of another kind than `kind`.
Json auto_header_media(const Json& tpl, std::string_view kind = {});

}  // namespace qv::client
