#pragma once
// Digests, MACs and secure randomness (OpenSSL libcrypto).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::crypto {

std::string sha256(std::string_view data);       // 32 raw bytes
std::string sha256_hex(std::string_view data);   // 64 lower-case hex digits
// SHA-256 of a file read in 1 MiB blocks; throws std::system_error when it cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path);
std::string sha1_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);      // 32 raw bytes
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// Constant-time comparison of equal-length byte strings (false when lengths differ).
bool equal_constant_time(std::string_view a, std::string_view b);
// Bytes from the OS's secure random source; throws std::runtime_error when none is available.
std::string random_bytes(std::size_t count);
std::string to_hex(std::string_view bytes);
std::string base64_encode(std::string_view bytes);
// Throws std::invalid_argument on malformed input.
std::string base64_decode(std::string_view text);

}  // namespace qv::crypto
