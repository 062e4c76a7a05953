/*
 * Decides whether a path can be the map engine: a regular file larger than ENGINE_MIN_BYTES whose
 * first bytes equal this platform's executable signature; any error gives false.
 */
#include "app/platform/engine_file.h"

#include <fstream>
#include <string>
#include <system_error>

namespace qv::platform {

std::string_view executable_signature() {
#ifdef _WIN32
    return "MZ";
#else
    // Split in two literals so the hex escape stops at 7f instead of taking the hex digit E too.
    return "\x7f" "ELF";
#endif
}

bool engine_file_ok(const std::filesystem::path& path) noexcept {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
        auto size = std::filesystem::file_size(path, ec);
        if (ec || size <= ENGINE_MIN_BYTES) return false;
        const auto sig = executable_signature();
        std::string head(sig.size(), '\0');
        std::ifstream in(path, std::ios::binary);
        // A read that cannot fill the signature's length gives false.
        if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
        return head == sig;
    } catch (...) {
        return false;
    }
}

}  // namespace qv::platform
