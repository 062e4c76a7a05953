#pragma once
// String protection for secrets at rest (SMTP and proxy passwords, API keys).
//
// AES-256-GCM with a random 32-byte key kept in a 0600 file in the per-user folder, made on first use.
// Stored form: "qvp1:" + base64(12-byte nonce | ciphertext | 16-byte tag). Never a built-in key.
#include <optional>
#include <string>
#include <string_view>

namespace qv::protect {

inline constexpr std::string_view kTag = "qvp1:";

// Encrypts a text for storage. Throws std::runtime_error when no key can be made or read; a key file that
// is not this user's own or that others may read is refused (with a translated text), never replaced.
std::string encrypt_string(std::string_view plain);

// The text that encrypt_string protected, or nothing when `stored` is not our tagged form
// or does not decrypt (wrong key, damaged text).
std::optional<std::string> decrypt_string(std::string_view stored);

bool is_protected(std::string_view stored);

namespace detail {
// Tests run as root: stand in the owner a key file must have (nothing: this user).
void set_key_owner_for_tests(std::optional<unsigned> uid);
}  // namespace detail

// How a stored secret reads back.
struct Revealed {
    enum class State { Empty, Plain, Decrypted, Unreadable };
    State state = State::Empty;
    std::string text;  // the secret; empty when Unreadable (never the ciphertext)
    bool needs_reentry() const { return state == State::Unreadable; }
    bool needs_protection() const { return state == State::Plain; }  // legacy clear text: protect at next save
};
Revealed reveal(std::string_view stored);

}  // namespace qv::protect
