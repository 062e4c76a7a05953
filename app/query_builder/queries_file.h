#pragma once
// The map engine's input file: one query per line.
#include <filesystem>
#include <string>
#include <vector>

namespace qv::query_builder {

// Creates or empties `path` and writes each query followed by CR LF, in UTF-8 without a byte-order mark.
// Throws std::system_error naming the file when it cannot be created or written.
void write_queries_file(const std::vector<std::string>& queries, const std::filesystem::path& path);

}  // namespace qv::query_builder
