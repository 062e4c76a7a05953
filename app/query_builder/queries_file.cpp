/*
 * Joins every query with a CR LF after it into one in-memory buffer and writes it in a single
 * fwrite, so an empty list still leaves an empty file behind.
 */
#include "app/query_builder/queries_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace qv::query_builder {

void write_queries_file(const std::vector<std::string>& queries, const std::filesystem::path& path) {
    std::string bytes;
    for (const auto& q : queries) {
        bytes += q;
        bytes += "\r\n";
    }
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    // release() hands the handle to this explicit fclose, so the deleter cannot close it a second
    // time, and a write error that only shows up when the buffer is flushed still throws.
    if (std::fclose(f.release()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

}  // namespace qv::query_builder
