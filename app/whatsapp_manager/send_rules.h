#pragma once
// The bridge's rules for numbers, attachments and failure texts.
#include <string>
#include <string_view>

namespace qv::whatsapp_manager {

// Any written number as "+" and the international number; `cc` is the default calling code (digits).
// Empty when the input holds no digit or "+".
std::string normalize_phone(std::string_view raw, std::string_view cc);

// "image", "video", "audio" or "document", by the file's extension in lower case.
std::string media_type(std::string_view path);

// The short text a user sees for the companion's error words.
std::string friendly_error(std::string_view error);

// Classes of a failure reason (case ignored).
bool is_temporary_failure(std::string_view reason);  // retried
bool is_uncounted_failure(std::string_view reason);  // no consecutive-error count
bool is_rate_limit(std::string_view reason);

// Texts of the sends.
inline constexpr std::string_view SENT_TEXT = "Gonderildi";
inline constexpr std::string_view NOT_CONNECTED_TEXT = "Baglanti yok — once WhatsApp'a baglanin";
inline constexpr std::string_view RATE_LIMIT_TEXT = "WhatsApp hiz siniri";
inline constexpr std::string_view TIMEOUT_TEXT = "Zaman asimi";
inline constexpr std::string_view WRITE_FAILED_TEXT = "Subprocess kapali";
inline constexpr std::string_view NO_PHONE_TEXT = "Telefon numarasi yok";

}  // namespace qv::whatsapp_manager
