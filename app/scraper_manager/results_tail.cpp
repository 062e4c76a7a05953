/*
 * Counts place lines in a results file and follows a file that another process appends to.
 * ResultsTail reopens the file on each read, seeks to the offset it has reached, appends
 * everything new to the held unterminated rest, and hands each newline-ended line through handle
 * to the callback. handle remembers where the first refused line starts, and that position caps
 * processed_offset so a later run reads it again. read_final is for after the writer ended, when a
 * last line may lack its newline.
 */
#include "app/scraper_manager/results_tail.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include "app/common/pyjson.h"
#include "app/common/pytext.h"

namespace qv::scraper_manager {

// A quick text test per line; no JSON is parsed, so a malformed line that still has the braces and
// a key counts.
std::size_t count_result_lines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line)) {
        const std::string s = pytext::strip(line);
        if (s.size() >= 2 && s.front() == '{' && s.back() == '}' &&
            (s.find("\"title\"") != std::string::npos || s.find("\"place_id\"") != std::string::npos))
            ++n;
    }
    return n;
}

ResultsTail::ResultsTail(std::filesystem::path file, std::uint64_t start_offset, std::size_t max_partial)
    : file_(std::move(file)), byte_offset_(start_offset), max_partial_(max_partial) {}

std::uint64_t ResultsTail::processed_offset() const {
    // Example: byte_offset_ 1000 with 40 held bytes gives 960; if a line starting at 500 failed,
    // 500 is returned instead.
    const std::uint64_t clean = byte_offset_ > partial_.size() ? byte_offset_ - partial_.size() : 0;
    return first_failed_ ? std::min(*first_failed_, clean) : clean;
}

bool ResultsTail::handle(const std::string& raw, std::uint64_t line_start, std::uint64_t line_end,
                         const LineFn& on_line) {
    std::string line = pytext::strip(pytext::decode_utf8_replace(raw));
    if (line.empty()) return false;
    // Only the first refused line is kept, so the offset never moves past it even when later lines
    // succeed.
    if (!on_line(line, line_end) && !first_failed_) first_failed_ = line_start;
    return true;
}

std::size_t ResultsTail::read(const LineFn& on_line) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file_.c_str(), "rb"), &std::fclose);
    if (!f) return 0;
    if (fseeko(f.get(), static_cast<off_t>(byte_offset_), SEEK_SET) != 0) return 0;
    // partial_ always holds the bytes just before byte_offset_, so its index plus base is a file
    // position.
    const std::uint64_t base = byte_offset_ - partial_.size();  // file offset of partial_[0]
    // Bytes already held had no newline when they were read, so the search for line ends starts
    // after them.
    const std::size_t scan_from = partial_.size();
    char buf[1 << 16];
    std::size_t got = 0;
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        if (n == 0) break;
        partial_.append(buf, n);
        got += n;
    }
    if (std::ferror(f.get()) && got == 0) return 0;
    if (got == 0) return 0;
    byte_offset_ += got;

    std::size_t handled = 0;
    std::size_t start = 0;
    // Each line is handed on with its start and with the position just past its newline as
    // line_end.
    for (std::size_t nl = partial_.find('\n', scan_from); nl != std::string::npos; nl = partial_.find('\n', start)) {
        if (handle(partial_.substr(start, nl - start), base + start, base + nl + 1, on_line)) ++handled;
        start = nl + 1;
    }
    partial_.erase(0, start);
    // An unterminated rest longer than max_partial_ is thrown away, so its bytes count as
    // processed and are never handed on.
    if (partial_.size() > max_partial_) {
        partial_.clear();
        partial_.shrink_to_fit();
    }
    return handled;
}

std::size_t ResultsTail::read_final(const LineFn& on_line) {
    std::size_t handled = read(on_line);
    if (partial_.empty()) return handled;
    const std::string rest = pytext::strip(pytext::decode_utf8_replace(partial_));
    const auto value = pyjson::try_loads(rest);
    // The rest is handled only when it parses as a JSON object; a cut-off line stays held and is
    // not handed on.
    if (!rest.empty() && value && value->is_object()) {
        const std::uint64_t start = byte_offset_ - partial_.size();
        partial_.clear();
        if (handle(rest, start, byte_offset_, on_line)) ++handled;
    }
    return handled;
}

}  // namespace qv::scraper_manager
