/*
 * Writes one engine log line to standard error, prefixed "qv.wa.engine: " and ended by a newline.
 */
#include "app/whatsapp_api/engine/gateway.h"

#include <cstdio>

namespace qv::whatsapp_api::engine::detail {

void log(std::string_view line) noexcept {
    std::fprintf(stderr, "qv.wa.engine: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace qv::whatsapp_api::engine::detail
