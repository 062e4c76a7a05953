/*
 * Table tests for the address rules of the email enricher: clean_email turns a raw match into a
 * bare address or an empty string, is_valid_email screens out junk, platform_of and
 * is_valid_for_site tie an address to the platform a website lives on, and normalize_website,
 * site_host and with_path shape the URLs that get visited. filter_emails brings cleaning,
 * validation and deduplication together. Every table loop streams its input, so a failure names
 * the case that broke.
 */
#include "app/email_enricher/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/email_enricher/email_enricher.h"

namespace {

using namespace qv::email_enricher;

TEST(EmailAddress, Cleaning) {
    struct Case {
        std::string raw;
        std::string expected;
    };
    // Percent-decoding runs two rounds: "%2540" becomes "%40" and then "@", while "%252540" still
    // holds "%40" after two rounds and is rejected. Mailto prefixes, query parts, brackets, quotes
    // and trailing punctuation are stripped, and a one-letter or 25-letter top label fails.
    const std::vector<Case> cases = {
        {"info@kuafor.com", "info@kuafor.com"},
        {"  MAILTO:Info@Kuafor.COM?subject=Merhaba ", "Info@Kuafor.COM"},
        {"info%40kuafor.com", "info@kuafor.com"},
        {"info%2540kuafor.com", "info@kuafor.com"},          // encoded twice
        {"info%252540kuafor.com", ""},                      // three times: only two rounds
        {"<info@kuafor.com>.", "info@kuafor.com"},
        {"(\"'`info@kuafor.com;:!*|/\\", "info@kuafor.com"},
        {"in fo@fir ma.com", "info@firma.com"},           // blanks inside are removed
        {"info@firma", ""},
        {"info@-kuafor.com", ""},
        {"info@firma-.com", ""},
        {"info@kuafor.c", ""},
        {"info@kuafor." + std::string(25, 'a'), ""},
        {"info@" + std::string(64, 'a') + ".com", ""},     // a label longer than 63
        {std::string(65, 'a') + "@kuafor.com", ""},
        {"iñfo@kuafor.com", ""},                            // letters are ASCII
        {"info@kuafor.com.tr", "info@kuafor.com.tr"},
        {"%zz@kuafor.com", "%zz@kuafor.com"},  // a bad escape stays as it is
    };
    for (const auto& c : cases) EXPECT_EQ(clean_email(c.raw), c.expected) << c.raw;
}

TEST(EmailAddress, Validation) {
    struct Case {
        std::string address;
        bool valid;
    };
    // Junk domains match whole labels from the right, so mail.example.net is refused and
    // notexample.net kept. Junk local parts also match whole, so ornek is refused and ornekler
    // kept.
    const std::vector<Case> cases = {
        {"info@kuafor.com.tr", true},
        {"Satis.Ekibi@Kuafor.com", true},
        {"a@" + std::string(59, 'b') + ".com", false},  // 65 characters in all, local part short
        {"a@" + std::string(58, 'b') + ".com", true},   // 64
        {"logo@2x.png", false},
        {"icon@3x.webp", false},
        {"banner@2x.kuafor.com", false},                 // "@2x" junk substring
        {"foto@200x.com", false},                       // image name: at sign, digits, x at a word end
        {"foto@200xy.com", true},
        {"x@kuafor.bmp", false},
        {"noreply@kuafor.com", false},
        {"no-reply@kuafor.com", false},
        {"info@example.com", false},
        {"info@mail.example.net", false},               // below a junk domain
        {"info@notexample.net", true},
        {"ornek@kuafor.com", false},                     // junk local part
        {"ornekler@kuafor.com", true},
        {"info@firma.com", false},                      // a placeholder domain
        {"ad@soyad.com", false},
        {"user@kuafor.com", false},
        {"support@sentry.io", false},
        {"x@com.packagename.app", false},
        {"a__b@kuafor.com", false},
        {"yourname@kuafor.com", false},
        {"info@u003ekuafor.com", false},
        {"info@kuafor.com1", false},
        {"...@kuafor.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.address), c.valid) << c.address;
}

TEST(EmailAddress, PlatformProfiles) {
    struct Case {
        std::string website;
        std::string platform;
        std::string address;
        bool valid;
    };
    // platform_of drops the scheme, subdomains and a trailing dot in any case, and gives an empty
    // string for hosts it does not know, such as notinstagram.com. For a platform,
    // is_valid_for_site refuses addresses at the platform's domain or under it, KEP addresses, and
    // local parts that spell the platform name even with dots or hyphens inside. A one-letter name
    // like x is not matched.
    const std::vector<Case> cases = {
        {"instagram.com/firma", "instagram.com", "firma@gmail.com", true},
        {"https://www.instagram.com/firma", "instagram.com", "help@instagram.com", false},
        {"https://www.instagram.com/firma", "instagram.com", "press@mail.instagram.com", false},
        {"https://www.instagram.com/firma", "instagram.com", "insta.gram-team@gmail.com", false},
        {"https://x.com/firma", "x.com", "x@gmail.com", true},          // a short name is not looked for
        {"https://tr.linkedin.com/company/a", "linkedin.com", "firma@hs01.kep.tr", false},
        {"https://tr.linkedin.com/company/a", "linkedin.com", "firma@kep.tr", false},
        {"https://tr.linkedin.com/company/a", "linkedin.com", "ads@facebook.com", false},
        {"http://kuafor.com.tr", "", "firma@hs01.kep.tr", true},         // own sites keep their KEP address
        {"HTTPS://Shop.Trendyol.com./magaza", "trendyol.com", "", false},
        {"amazon.com.tr/s", "amazon.com.tr", "", false},
        {"notinstagram.com", "", "", false},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform_of(c.website), c.platform) << c.website;
        // Rows without an address only check the platform lookup.
        if (!c.address.empty()) {
            EXPECT_EQ(is_valid_for_site(c.address, c.platform), c.valid) << c.address;
        }
    }
}

TEST(EmailAddress, WebsitesAndHosts) {
    EXPECT_FALSE(normalize_website("  \t "));
    EXPECT_EQ(normalize_website(" kuafor.com "), "https://kuafor.com");
    EXPECT_EQ(normalize_website("HTTP://kuafor.com"), "HTTP://kuafor.com");
    EXPECT_EQ(site_host("https://user:pw@WWW.Kuafor.com.:8080/a?b"), "kuafor.com");
    EXPECT_EQ(site_host("https://[::1]:8080/"), "::1");
    EXPECT_EQ(with_path("https://kuafor.com:8443/tr/index.php?x=1#top", "/iletisim"), "https://kuafor.com:8443/iletisim");
    EXPECT_EQ(with_path("https://kuafor.com", "/contact"), "https://kuafor.com/contact");
}

TEST(EmailAddress, FilterKeepsFirstSpellingOfEachAddress) {
    EXPECT_EQ(filter_emails({"Info@Kuafor.com", "mailto:info@kuafor.com", "satis@kuafor.com", "logo@2x.png",
                             "kisi@facebook.com"},
                            "facebook.com/firma"),
              (std::vector<std::string>{"Info@Kuafor.com", "satis@kuafor.com"}));
    EXPECT_EQ(filter_emails({"kisi@facebook.com"}), (std::vector<std::string>{}));  // "@facebook" is junk anyway
    EXPECT_EQ(filter_emails({"a@kuafor.com", "A@KUAFOR.COM"}), (std::vector<std::string>{"a@kuafor.com"}));
}

}  // namespace
