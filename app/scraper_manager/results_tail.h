#pragma once
// Follows a JSON-lines file that another process appends to: reads from a byte offset, hands on complete
// lines only, keeps the unterminated rest for the next read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::scraper_manager {

// Place lines of a results file, counted quickly: stripped lines that begin with "{", end with "}" and
// hold "title" or "place_id" (quotes included). 0 when the file cannot be read.
std::size_t count_result_lines(const std::filesystem::path& path);

class ResultsTail {
public:
    // Receives one decoded, stripped, non-empty line and the file offset just after it; returns false when
    // the line could not be handled, so the processed offset stays at its start and a later run reads it
    // again.
    using LineFn = std::function<bool(const std::string& line, std::uint64_t line_end)>;

    ResultsTail(std::filesystem::path file, std::uint64_t start_offset, std::size_t max_partial = 8'000'000);

    // Reads what was appended since the last read and handles its complete lines. Returns the number of
    // lines handed on; 0 when nothing new could be read.
    std::size_t read(const LineFn& on_line);
    // After the writer has ended: the unterminated rest, when it is a whole JSON object, is handled too.
    std::size_t read_final(const LineFn& on_line);

    std::uint64_t byte_offset() const { return byte_offset_; }
    std::size_t partial_size() const { return partial_.size(); }
    // Bytes of the file that are fully handled: the start of the unterminated rest, or of the first line
    // that failed.
    std::uint64_t processed_offset() const;
    // The start of the first line that failed, if any.
    std::optional<std::uint64_t> first_failed() const { return first_failed_; }

private:
    bool handle(const std::string& raw, std::uint64_t line_start, std::uint64_t line_end, const LineFn& on_line);

    std::filesystem::path file_;
    std::uint64_t byte_offset_;
    std::string partial_;
    std::size_t max_partial_;
    std::optional<std::uint64_t> first_failed_;
};

}  // namespace qv::scraper_manager
