#pragma once
// The command center's own log, komuta_debug.log in the per-user folder: emptied at every start, one line
// "[<local time>] [<level padded to 5>] <message>" per call, also written to the console.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::komuta_merkezi {

class Log {
public:
    // `file` none: komuta_debug.log in the per-user folder. `console`: also write each line to stdout.
    explicit Log(std::filesystem::path file, bool console = true);

    // Empties the file, creating its folder; failures are ignored.
    void reset() noexcept;
    // One line; a failing write is ignored. Safe from any thread.
    void operator()(std::string_view message, std::string_view level = "INFO") noexcept;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    bool console_;
    std::mutex mu_;
};

// "[2025-03-01 14:05:09] [INFO ] message\n"
std::string log_line(std::string_view timestamp, std::string_view level, std::string_view message);

std::filesystem::path default_log_file();

// The message of the exception being handled (for "... error: {error}" lines); call inside a catch.
std::string current_error();

}  // namespace qv::komuta_merkezi
