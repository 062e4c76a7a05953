/*
 * Text rules the bridge uses: phone numbers in international form, attachment kinds by file
 * extension, and failure reasons sorted into classes. friendly_error returns some of the header's
 * text constants, and the is_* checks recognise those texts again, so its output can be classified
 * later.
 */
#include "app/whatsapp_manager/send_rules.h"

#include <algorithm>
#include <array>

#include "app/common/pytext.h"

namespace qv::whatsapp_manager {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string normalize_phone(std::string_view raw, std::string_view cc) {
    std::string s;
    for (char c : raw)
        if ((c >= '0' && c <= '9') || c == '+') s.push_back(c);
    // No digit or plus sign at all gives empty text.
    if (s.empty()) return s;
    if (s.front() == '+') return s;
    // An international "00" prefix becomes a plus: "00441234" gives "+441234".
    if (starts_with(s, "00")) return "+" + s.substr(2);
    // A leading trunk zero is replaced by the calling code: with cc "90", "05551234567" gives
    // "+905551234567".
    if (s.front() == '0') return "+" + std::string(cc) + s.substr(1);
    // A number that already starts with the code and has at least nine more digits is kept:
    // "905551234567" (12 digits) becomes "+905551234567".
    if (!cc.empty() && starts_with(s, cc) && s.size() >= cc.size() + 9) return "+" + s;
    // Eleven or more digits are taken as already international: "12345678901" gives
    // "+12345678901".
    if (s.size() >= 11) return "+" + s;
    // Shorter numbers get the calling code: "5551234" with cc "90" gives "+905551234".
    return "+" + std::string(cc) + s;
}

std::string media_type(std::string_view path) {
    static constexpr std::array<std::string_view, 6> image{".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"};
    static constexpr std::array<std::string_view, 6> video{".mp4", ".mov", ".avi", ".mkv", ".3gp", ".webm"};
    static constexpr std::array<std::string_view, 4> audio{".mp3", ".ogg", ".wav", ".m4a"};
    // The extension of the last component (either slash separates); leading dots start no extension.
    const auto sep = path.find_last_of("/\\");
    std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    const auto first = name.find_first_not_of('.');
    const auto dot = name.rfind('.');
    std::string ext;
    // The last dot must come after the first non-dot character, so ".png" has no extension while
    // "a.PNG" gives ".png".
    if (first != std::string_view::npos && dot != std::string_view::npos && dot > first) ext = pytext::lower(name.substr(dot));
    auto in = [&ext](const auto& list) { return std::find(list.begin(), list.end(), ext) != list.end(); };
    if (in(image)) return "image";
    if (in(video)) return "video";
    if (in(audio)) return "audio";
    // An unknown or missing extension is sent as a document.
    return "document";
}

std::string friendly_error(std::string_view error) {
    // Rules are checked in order and the first match wins, so "invalid rate" maps to the
    // rate-limit text.
    if (error.empty()) return "Bilinmeyen hata";
    const std::string e = pytext::lower(error);
    if (contains(e, "no_whatsapp_account")) return "Bu numaranin WhatsApp hesabi yok";
    if (contains(e, "not_connected")) return std::string(NOT_CONNECTED_TEXT);
    if (contains(e, "media_not_found")) return "Ek dosya bulunamadi";
    if (contains(e, "timeout") || contains(e, "zaman")) return std::string(TIMEOUT_TEXT);
    if (contains(e, "rate")) return std::string(RATE_LIMIT_TEXT);
    if (contains(e, "invalid")) return "Gecersiz istek";
    // An error that matches no rule is passed through, cut by pytext::left to 80.
    return pytext::left(error, 80);
}

bool is_temporary_failure(std::string_view reason) {
    const std::string r = pytext::lower(reason);
    // NOT_CONNECTED_TEXT is compared whole and in lower case, so friendly_error's not-connected
    // text counts as temporary.
    return r == pytext::lower(NOT_CONNECTED_TEXT) || contains(r, "not connected") || contains(r, "subprocess kapali") ||
           contains(r, "baglanti koptu");
}

bool is_uncounted_failure(std::string_view reason) {
    const std::string r = pytext::lower(reason);
    // friendly_error's no-account text contains both words, so such numbers do not feed the
    // consecutive-error backoff.
    return contains(r, "whatsapp") || contains(r, "hesab");
}

bool is_rate_limit(std::string_view reason) {
    const std::string r = pytext::lower(reason);
    return r == pytext::lower(RATE_LIMIT_TEXT) || contains(r, "429") || contains(r, "too many");
}

}  // namespace qv::whatsapp_manager
