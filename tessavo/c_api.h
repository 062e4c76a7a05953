#pragma once
// The function table behind the library's exported entry point.
#include <cstdint>

#include "tessavo/tessavo_api.h"

namespace qv::tessavo {

// The table for `abi_version`, or nullptr when that version is not served.
const QvTessavoApi* api_table(std::uint32_t abi_version);

}  // namespace qv::tessavo
