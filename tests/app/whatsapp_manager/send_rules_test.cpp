/*
 * Table tests for the send rules. normalize_phone turns a raw number into "+" and digits using a
 * default country code. media_type maps a path's extension, in any letter case, to image, video,
 * audio or document. friendly_error maps a companion error to a user text or passes it through,
 * cut to 80 code points. Three predicates classify reason texts as temporary, uncounted or
 * rate-limited. Each case's comment marks the rule order or the edge input it shows.
 */
#include "app/whatsapp_manager/send_rules.h"

#include <gtest/gtest.h>

namespace qv::whatsapp_manager {
namespace {

TEST(BridgeSendRules, PhoneNumbersBecomeInternational) {
    struct Case {
        const char* raw;
        const char* cc;
        const char* jid;
    };
    // Non-digits are dropped first. For example, "(0532) 123-45-67" gives 05321234567, and its
    // leading 0 is replaced by the code 90, giving +905321234567. Input with no digits at all
    // gives an empty result. With an empty default code, only "+" is put in front.
    const Case cases[] = {
        {"0532 123 45 67", "90", "+905321234567"},
        {"905321234567", "90", "+905321234567"},
        {"5321234567", "90", "+905321234567"},
        {"(0532) 123-45-67", "90", "+905321234567"},
        {"+49 151 2345 6789", "90", "+4915123456789"},
        {"4915123456789", "90", "+4915123456789"},   // 13 digits, not the default code: only a "+"
        {"004915123456789", "90", "+4915123456789"}, // 00 in front loses the two zeros
        {"123456", "90", "+90123456"},               // short: the default code in front
        {"9012345", "90", "+909012345"},             // starts with the code but too short to hold a number
        {"06641234567", "43", "+436641234567"},
        {"", "90", ""},
        {"abc -", "90", ""},
        {"12345678901", "", "+12345678901"},
        {"123", "", "+123"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_phone(c.raw, c.cc), c.jid) << c.raw << " / " << c.cc;
}

TEST(BridgeSendRules, MediaKindsByExtension) {
    struct Case {
        const char* path;
        const char* kind;
    };
    // Only the extension of the last path component counts. So "dir.jpg/file" is a document,
    // "a.tar.mp4" is video, a bare ".png" has no extension, and backslash separators are honoured
    // as well.
    const Case cases[] = {
        {"photo.JPG", "image"},    {"/a/b/x.jpeg", "image"}, {"p.png", "image"},     {"g.GIF", "image"},
        {"w.webp", "image"},       {"b.bmp", "image"},       {"clip.3gp", "video"},  {"m.MP4", "video"},
        {"v.mov", "video"},        {"v.avi", "video"},       {"v.mkv", "video"},     {"v.webm", "video"},
        {"s.mp3", "audio"},        {"s.ogg", "audio"},       {"s.wav", "audio"},     {"s.M4A", "audio"},
        {"teklif.pdf", "document"}, {"README", "document"},  {"", "document"},       {".png", "document"},
        {"dir.jpg/file", "document"}, {"C:\\x\\y.PNG", "image"}, {"a.tar.mp4", "video"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type(c.path), c.kind) << c.path;
}

TEST(BridgeSendRules, FailureTextsInTheirOrder) {
    // A 100-character string, 'E', then 98 'x', then 'Z', whose kept part is its first 80
    // characters.
    const std::string hundred = "E" + std::string(98, 'x') + "Z";
    struct Case {
        std::string error;
        std::string text;
    };
    // Empty errors get a fixed text. Known markers match in a fixed order, in any letter case.
    // Unmatched text such as "error 429" passes through unchanged.
    const Case cases[] = {
        {"", "Bilinmeyen hata"},
        {"NO_WHATSAPP_ACCOUNT", "Bu numaranin WhatsApp hesabi yok"},
        {"not_connected: rate", "Baglanti yok — once WhatsApp'a baglanin"},  // earlier rules win
        {"media_not_found", "Ek dosya bulunamadi"},
        {"request timeout", "Zaman asimi"},
        {"Zaman doldu", "Zaman asimi"},
        {"rate-overlimit", "WhatsApp hiz siniri"},
        {"invalid jid", "Gecersiz istek"},
        {"error 429", "error 429"},
        {"stopped", "stopped"},
        {"connection_lost", "connection_lost"},
        {hundred, hundred.substr(0, 80)},
        {std::string(90, 'x') + "\xc3\xbc", std::string(80, 'x')},
        {std::string(79, 'x') + "\xc3\xbc\xc3\xbc", std::string(79, 'x') + "\xc3\xbc"},  // code points, not bytes
    };
    for (const auto& c : cases) EXPECT_EQ(friendly_error(c.error), c.text) << c.error;
}

TEST(BridgeSendRules, FailureClasses) {
    struct Case {
        const char* reason;
        bool temporary, uncounted, rate;
    };
    // The three flags are independent: the rate-limit text is also uncounted. Matching ignores
    // letter case, as "peer NOT CONNECTED" and "Too Many requests" show.
    const Case cases[] = {
        {"Baglanti yok — once WhatsApp'a baglanin", true, true, false},
        {"Subprocess kapali", true, false, false},
        {"peer NOT CONNECTED", true, false, false},
        {"Baglanti koptu", true, false, false},
        {"Bu numaranin WhatsApp hesabi yok", false, true, false},
        {"WhatsApp hiz siniri", false, true, true},
        {"error 429", false, false, true},
        {"Too Many requests", false, false, true},
        {"Zaman asimi", false, false, false},
        {"connection_lost", false, false, false},
        {"stopped", false, false, false},
    };
    // Every reason is checked against all three predicates, so a wrong extra match fails as well
    // as a missed one.
    for (const auto& c : cases) {
        EXPECT_EQ(is_temporary_failure(c.reason), c.temporary) << c.reason;
        EXPECT_EQ(is_uncounted_failure(c.reason), c.uncounted) << c.reason;
        EXPECT_EQ(is_rate_limit(c.reason), c.rate) << c.reason;
    }
}

}  // namespace
}  // namespace qv::whatsapp_manager
