#pragma once
// Whether a file can be the map engine: a regular file above the minimum size that starts with this
// platform's executable signature.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qv::platform {

// Anything this size or smaller is a stub or a truncated copy.
inline constexpr std::uintmax_t ENGINE_MIN_BYTES = 1'000'000;

// The first bytes of an executable here: "\x7f" "ELF", or "MZ" on Windows.
std::string_view executable_signature();

// True only for a regular file larger than ENGINE_MIN_BYTES that begins with executable_signature().
// Any file-system error gives false.
bool engine_file_ok(const std::filesystem::path& path) noexcept;

}  // namespace qv::platform
