#include "app/email_enricher/scan.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace qv::email_enricher;

// The scanners must find exactly what a backtracking matcher finds with the plain patterns. RE2 knows
// the same leftmost-first semantics and serves as the reference on random pages (ASCII blanks only, where
// its \s and the finder's white space agree).
std::vector<std::string> reference_addresses(const std::string& text) {
    static const RE2 pattern(R"(([A-Za-z0-9._%+-]{1,64}@[A-Za-z0-9.-]{1,255}\.[A-Za-z]{2,}))");
    std::vector<std::string> out;
    re2::StringPiece input(text);
    std::string match;
    while (RE2::FindAndConsume(&input, pattern, &match)) out.push_back(match);
    return out;
}

std::vector<std::string> reference_mailto(const std::string& text) {
    static const RE2 pattern(R"re((?i)mailto:([^"'?>\s]+))re");
    std::vector<std::string> out;
    re2::StringPiece input(text);
    std::string match;
    while (RE2::FindAndConsume(&input, pattern, &match)) out.push_back(match);
    return out;
}

std::string reference_deobfuscate(std::string text) {
    static const RE2 at_entity("&#0*64;|(?i:&commat;)");
    static const RE2 dot_entity("&#0*46;|(?i:&period;)");
    static const RE2 at_marker(R"(\s*[\[({]\s*(?i:at)\s*[\])}]\s*)");
    static const RE2 dot_marker(R"(\s*[\[({]\s*(?i:dot)\s*[\])}]\s*)");
    static const RE2 spaced(R"(([A-Za-z0-9._%+-])\s+@\s+([A-Za-z0-9-]))");
    RE2::GlobalReplace(&text, at_entity, "@");
    RE2::GlobalReplace(&text, dot_entity, ".");
    RE2::GlobalReplace(&text, at_marker, "@");
    RE2::GlobalReplace(&text, dot_marker, ".");
    RE2::GlobalReplace(&text, spaced, "\\1@\\2");
    return text;
}

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

// Pages built from pieces that meet at the patterns' edges: long runs near the 64 and 255 limits,
// markers with and without blanks, entities, and stray brackets and at signs.
std::string random_page(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {
        "a", "Z", "7", ".", "-", "_", "+", "%", "@", " ", "\t", "\n", "x.co", ".tr", "[", "]", "(", ")", "{",
        "}", "at", "AT", "dot", "DoT", "&#64;", "&#0064;", "&#46;", "&commat;", "&PERIOD;", "&#6", "mailto:",
        "MailTo:", "\"", "'", "?", ">", ";", ":", "info", "ex-ample.com",
    };
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(0, 60);
    std::uniform_int_distribution<int> run(0, 300);
    std::string page;
    const int parts = count(rng);
    for (int i = 0; i < parts; ++i) {
        if (rng() % 12 == 0) {
            page.append(static_cast<std::size_t>(run(rng)), rng() % 2 ? 'b' : ' ');
        } else {
            page += pieces[pick(rng)];
        }
    }
    return page;
}

TEST(EmailScan, RandomPagesMatchTheReferencePatterns) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 10000; ++i) {
        const std::string page = random_page(rng);
        ASSERT_EQ(strings(find_addresses(page)), reference_addresses(page)) << "page: " << page;
        ASSERT_EQ(strings(mailto_targets(page)), reference_mailto(page)) << "page: " << page;
        ASSERT_EQ(deobfuscate(page), reference_deobfuscate(page)) << "page: " << page;
    }
}

TEST(EmailScan, AddressLimits) {
    const std::string local70(70, 'a');
    const std::string domain260(260, 'b');
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"write to info@firma.com.tr today", {"info@firma.com.tr"}},
        {local70 + "@x.com", {std::string(64, 'a') + "@x.com"}},
        {"a@" + domain260 + ".com", {}},
        {"a@" + std::string(254, 'b') + ".com", {"a@" + std::string(254, 'b') + ".com"}},
        {"a@foo.com-bar", {"a@foo.com"}},
        {"a@b.c", {}},
        {"a@b.c1.de9", {"a@b.c1.de"}},
        {"x@y.com@z.org", {"x@y.com"}},
        {"ali@firma.com.tr, veli@firma.com", {"ali@firma.com.tr", "veli@firma.com"}},
    };
    for (const auto& c : cases) EXPECT_EQ(strings(find_addresses(c.text)), c.expected) << c.text;
}

TEST(EmailScan, DeobfuscationForms) {
    struct Case {
        std::string page;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"info [at] firma [dot] com", "info@firma.com"},
        {"info(AT)firma(Dot)com", "info@firma.com"},
        {"info { at ] firma ( dot } com", "info@firma.com"},
        {"info at firma dot com", "info at firma dot com"},
        {"info&#64;firma&#046;com", "info@firma.com"},
        {"info&COMMAT;firma&Period;com", "info@firma.com"},
        {"info @ firma.com", "info@firma.com"},
        {"a @ b @ c", "a@b @ c"},
        // Python's white space, not only ASCII blanks: no-break space, ideographic space, line separator.
        {"info\u00a0[at]\u3000firma\u2028[dot] com", "info@firma.com"},
        {"info \u00a0@\u2003 firma.com", "info@firma.com"},
        {"x\u180e[at]y", "x\u180e@y"},  // U+180E is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(deobfuscate(c.page), c.expected) << c.page;
}

TEST(EmailScan, CandidatesOfAPage) {
    struct Case {
        std::string page;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // mailto targets first, then pattern matches.
        {R"(<a href="MAILTO:satis@firma.com?subject=x">bilgi@firma.com</a>)",
         {"satis@firma.com", "satis@firma.com", "bilgi@firma.com"}},
        // Obfuscated forms are only looked for when the page carries a hint.
        {"info [at] firma [dot] com", {"info@firma.com"}},
        {"info [ at ] firma [dot] com", {}},
        // A protected value: key 0x42 and "a@b.co" XOR the key.
        {R"(<span data-cfemail="422302206c212d">[email&#160;protected]</span>)", {"a@b.co"}},
        {R"(<a href="/cdn-cgi/l/email-protection#422302206c212d">x</a>)", {"a@b.co"}},
    };
    for (const auto& c : cases) EXPECT_EQ(page_candidates(c.page), c.expected) << c.page;
}

TEST(EmailScan, CloudflareDecoding) {
    EXPECT_EQ(decode_cloudflare("422302206c212d"), "a@b.co");
    EXPECT_EQ(decode_cloudflare("42"), "");
    EXPECT_EQ(decode_cloudflare("4"), "");
    EXPECT_EQ(decode_cloudflare("42zz"), "");
    EXPECT_EQ(decode_cloudflare("4223020"), "a@\x42");  // a trailing single digit is one more value
}

// A page of 700,000 blanks and a marker must not take quadratic time; this only shows the result, the
// benchmark shows the time.
TEST(EmailScan, LongBlankRunsBeforeAMarker) {
    const std::string page = "info" + std::string(700'000, ' ') + "(at)" + std::string(700'000, ' ') + "firma.com";
    EXPECT_EQ(deobfuscate(page), "info@firma.com");
}

}  // namespace
