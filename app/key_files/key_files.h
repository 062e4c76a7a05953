#pragma once
// Files that list businesses (this program's Excel and XML exports, or any table of place ids or Maps
// links) turned into sets of business keys. The key column is found by its header or, failing that, by
// the values of the first rows. Files are streamed: memory grows with the distinct keys only. No file
// problem is raised: each becomes a short text on the file's result; only cancellation is raised.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qv::key_files {

struct FileKeys {
    std::string path;
    std::unordered_set<std::uint64_t> keys;
    std::int64_t rows = 0;
    std::int64_t keyless = 0;
    std::string error;  // empty when usable
};

class KeyFilesCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "key file reading cancelled"; }
};

using Progress = std::function<void(std::int64_t rows)>;
using CancelProbe = std::function<bool()>;

// Throws only KeyFilesCancelled.
FileKeys read_file(const std::string& path, const Progress& progress = {}, const CancelProbe& cancel = {});
std::vector<FileKeys> read_files(const std::vector<std::string>& paths, const Progress& progress = {},
                                 const CancelProbe& cancel = {});

namespace detail {
// Whether a folded header names a key column / a column of bare feature ids.
bool is_key_header(std::string_view folded);
bool is_cid_header(std::string_view folded);
// The text for a file that could not be opened, by errno: missing, locked or refused, else damaged.
std::string_view open_error_text(int error);
}  // namespace detail

}  // namespace qv::key_files
