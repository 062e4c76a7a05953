#pragma once
// SHA-256 of engine files, cached for the life of the process under (path, size, modification time),
// so a replaced file is digested again and an unchanged one only once. Safe from several threads.
#include <filesystem>
#include <string>

namespace qv::scraper_manager {

// 64 lower-case hex digits, or an empty text when the file cannot be read.
std::string file_sha256(const std::filesystem::path& path);

}  // namespace qv::scraper_manager
