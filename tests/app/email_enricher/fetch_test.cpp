/*
 * Tests for the page-fetching helpers: decode_body turns raw bytes into UTF-8 using the
 * Content-Type charset, address_allowed decides which resolved IP addresses may be contacted,
 * resolve_redirect turns a Location header into an absolute http or https URL, and quote_unsafe
 * percent-encodes what follows the host.
 */
#include "app/email_enricher/fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/pytext.h"
#include "support/text.h"

namespace {

using namespace qv::email_enricher;

TEST(EmailFetch, BodyDecoding) {
    struct Case {
        std::string content_type;
        std::string bytes;
        std::string expected;
    };
    // The charset parameter is matched in any case and may be quoted, and invalid UTF-8 becomes
    // U+FFFD. A text type without charset is read as Latin-1, so the two bytes of ç turn into two
    // characters. An unknown charset or a non-text type falls back to detection.
    const std::vector<Case> cases = {
        {"text/html; charset=utf-8", "\xc3\xa7i\xc3\xa7" "ek", "çiçek"},
        {"text/html; charset=UTF-8", "a\xff", "a\uFFFD"},
        {"text/html", "\xc3\xa7", "Ã§"},                           // a text type without charset is Latin-1
        {"text/plain;charset=windows-1254", "\xfe\xfd\xf0", "şığ"},
        {"text/html; Charset=\"ISO-8859-9\"", "\xfe", "ş"},
        {"text/html; charset='cp1254'", "\xfd", "ı"},
        {"text/html; charset=utf-16le", qv::test::utf16le("a@b.co"), "a@b.co"},
        {"text/html; charset=x-no-such-charset", "\xc3\xa7 a@b.co", "ç a@b.co"},  // unknown: detected
        {"application/xhtml+xml", "\xc3\xa7", "ç"},               // other types: detected
        {"", "plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.content_type), c.expected) << c.content_type;

    // Whatever the detector picks for bytes that are not UTF-8, the result is UTF-8 and keeps ASCII.
    const std::string text = decode_body("\xfe\xfd\xf0 \xe7ok info@firma.com \xfe", "application/octet-stream");
    EXPECT_TRUE(qv::pytext::is_valid_utf8(text));
    EXPECT_NE(text.find("info@firma.com"), std::string::npos);
}

TEST(EmailFetch, AddressRules) {
    struct Case {
        std::string address;
        bool allowed;
        bool allowed_with_loopback;
    };
    const std::vector<Case> cases = {
        {"93.184.216.34", true, true},
        {"2606:2800:220:1:248:1893:25c8:1946", true, true},
        {"127.0.0.1", false, true},
        {"127.8.9.10", false, true},
        {"::1", false, true},
        {"::ffff:127.0.0.1", false, true},
        {"10.1.2.3", false, false},
        {"172.16.0.1", false, false},
        {"172.31.255.255", false, false},
        {"172.32.0.1", true, true},
        {"192.168.1.1", false, false},
        {"100.64.0.1", false, false},
        {"169.254.169.254", false, false},
        {"0.0.0.0", false, false},
        {"224.0.0.1", false, false},
        {"255.255.255.255", false, false},
        {"::", false, false},
        {"fe80::1", false, false},
        {"fd00::1", false, false},
        {"ff02::1", false, false},
        {"::ffff:10.0.0.1", false, false},
        {"::ffff:93.184.216.34", true, true},
        {"64:ff9b::a00:1", false, false},
        {"not an address", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_allowed(c.address, false), c.allowed) << c.address;
        EXPECT_EQ(address_allowed(c.address, true), c.allowed_with_loopback) << c.address;
    }
}

TEST(EmailFetch, RedirectTargets) {
    struct Case {
        std::string base;
        std::string location;
        std::string expected;
    };
    // A relative Location resolves against the base's directory, a leading slash replaces the
    // whole path, and // takes the base's scheme. Outer blanks are trimmed before inner ones are
    // encoded. Any scheme but http and https gives an empty string.
    const std::vector<Case> cases = {
        {"http://a.com/x/y", "/z", "http://a.com/z"},
        {"http://a.com/x/y", "z?q=1", "http://a.com/x/z?q=1"},
        {"http://a.com/x", "https://b.com/", "https://b.com/"},
        {"https://a.com/x", "//b.com/p", "https://b.com/p"},
        {"http://a.com/x", " /a b ", "http://a.com/a%20b"},
        {"http://a.com/x", "ftp://b.com/", ""},
        {"http://a.com/x", "file:///etc/passwd", ""},
        {"http://a.com/x", "javascript:alert(1)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_redirect(c.base, c.location), c.expected) << c.location;
}

// Non-ASCII characters are escaped as their UTF-8 bytes, as are blanks and double quotes, but the
// host stays as written.
TEST(EmailFetch, UnsafeBytesAreEncodedAfterTheHost) {
    EXPECT_EQ(quote_unsafe("https://firma.com/iletişim sayfası?a=\"b\""),
              "https://firma.com/ileti%C5%9Fim%20sayfas%C4%B1?a=%22b%22");
    EXPECT_EQ(quote_unsafe("https://çiçek.com.tr"), "https://çiçek.com.tr");
}

}  // namespace
