#pragma once
// Names of the map engine: the two builds the program ships, and the texts the engine prints about itself
// (its framework in the start message "starting <framework>" and its product name in the start-up
// banner). The console filter hides or recognises the latter; the stand-in engine prints the same texts.
#include <string_view>

namespace qv::scraper_manager {

inline constexpr std::string_view ENGINE_CURRENT = "current";
inline constexpr std::string_view ENGINE_FALLBACK = "fallback";

inline constexpr std::string_view ENGINE_FRAMEWORK_NAME = "pelxflow";
inline constexpr std::string_view ENGINE_PRODUCT_NAME = "PELX MAPSVC";

}  // namespace qv::scraper_manager
