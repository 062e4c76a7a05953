#pragma once
// Small file helpers: whole-file reads and atomic replacement.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::fileio {

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes bytes to a temporary sibling, flushes it and renames it over `path`, creating the folder.
// Readers see the old or the new content, never a mix. Throws std::system_error with the cause.
void atomic_write(const std::filesystem::path& path, std::string_view bytes);

// Appends bytes in one write (O_APPEND), creating the folder; false on any failure.
bool append_file(const std::filesystem::path& path, std::string_view bytes) noexcept;

}  // namespace qv::fileio
