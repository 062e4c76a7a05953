#pragma once
// What the custom export's passes share: rows fetched from the store per read, rows between two progress
// reports, and what counts as an empty text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/pytext.h"

namespace qv::custom_export {

inline constexpr std::size_t kFetchBatch = 500;
inline constexpr std::int64_t kTickEvery = 2000;

inline bool blank(std::string_view text) { return pytext::strip(text).empty(); }

}  // namespace qv::custom_export
