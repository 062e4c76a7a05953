/*
 * Writes timestamped lines to the command center's log file and, when enabled, to stdout; each
 * step sits in a try block, so failures never reach the caller.
 */
#include "app/komuta_merkezi/log.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <system_error>

#include "app/common/clock.h"
#include "app/common/fileio.h"
#include "app/common/paths.h"

namespace qv::komuta_merkezi {

namespace fs = std::filesystem;

std::string log_line(std::string_view timestamp, std::string_view level, std::string_view message) {
    std::string padded(level);
    // Levels shorter than five characters are padded with spaces, so "INFO" becomes "INFO ";
    // longer levels stay whole.
    if (padded.size() < 5) padded.resize(5, ' ');
    std::string line;
    line.reserve(timestamp.size() + padded.size() + message.size() + 8);
    line.append("[").append(timestamp).append("] [").append(padded).append("] ").append(message).append("\n");
    return line;
}

std::string current_error() {
    try {
        // Rethrows the exception being handled, only to read its message.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

fs::path default_log_file() { return paths::qv_appdata() / "komuta_debug.log"; }

Log::Log(fs::path file, bool console) : file_(std::move(file)), console_(console) {}

void Log::reset() noexcept {
    try {
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        // Truncated, then limited to owner read and write.
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        out.close();
        ::chmod(file_.c_str(), S_IRUSR | S_IWUSR);
    } catch (...) {
    }
}

void Log::operator()(std::string_view message, std::string_view level) noexcept {
    try {
        const std::string line = log_line(local_timestamp(), level, message);
        // The line is built outside the lock; the lock keeps the file and console writes of
        // concurrent callers from interleaving.
        const std::lock_guard lock(mu_);
        std::error_code ec;
        // The folder is made on each call, so a log folder removed meanwhile is recreated.
        fs::create_directories(file_.parent_path(), ec);
        (void)fileio::append_file(file_, line);
        if (console_) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
    } catch (...) {
    }
}

}  // namespace qv::komuta_merkezi
