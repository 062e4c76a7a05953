# Script mode: writes INPUT as a byte array into OUTPUT, reachable as `std::string_view qv::embedded::SYMBOL()`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
math(EXPR size "${hex_length} / 2")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; edit that file instead.
#include <string_view>

namespace qv::embedded {
namespace {
const unsigned char ${SYMBOL}_bytes[${size} + 1] = {
${bytes}0x00};
}  // namespace

std::string_view ${SYMBOL}() {
    return {reinterpret_cast<const char*>(${SYMBOL}_bytes), ${size}};
}
}  // namespace qv::embedded
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
