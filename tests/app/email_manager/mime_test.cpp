/*
 * Checks the MIME message builder and its header helpers against fixed expectations. Whole
 * messages are built with fixed_sources, which pins the clock and makes the byte source count
 * upward, so every run yields the same bytes for expect_golden to compare with files kept beside
 * the test sources. The MimeGolden fixture writes attachment files into a temporary directory for
 * each test and hands back their paths. The smaller tests call the detail helpers directly: From
 * header forms, removal of control characters, encoded-word length, filename parameters, media
 * types by extension and base64 line splitting.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <cstdlib>

#include "app/email_manager/mime.h"
#include "support/temp_dir.h"

namespace qv::email {
namespace {

// A fixed time and counting "random" bytes, so every build gives the same bytes.
MimeSources fixed_sources() {
    // The counter lives on the heap and the lambda only holds a shared pointer to it, so a copied
    // source still continues one sequence 0, 1, 2, ... instead of restarting. Being an unsigned
    // char, it wraps from 255 back to 0.
    auto counter = std::make_shared<unsigned char>(0);
    // The clock source returns one fixed instant on every call, so any header built from the time
    // is identical across runs.
    return {[] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797265250)); },
            [counter](std::size_t n) {
                std::string bytes;
                // Each byte is the current count, then the count steps on: a call for 2 bytes
                // gives 0, 1 and a later call for 3 bytes gives 2, 3, 4.
                for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>((*counter)++);
                return bytes;
            }};
}

// Golden files are resolved from the source directory, not the working directory, so a rewrite
// replaces the file the test suite reads from.
std::string golden_path(const std::string& name) {
    return (test::source_dir() / "app/email_manager/golden" / name).string();
}

// Compares with the golden file; QV_UPDATE_GOLDEN=1 rewrites it (review the diff before committing).
void expect_golden(const std::string& name, const std::string& actual) {
    // Only the presence of the variable is tested, so any value turns on the rewrite. When it is
    // set, the file is written before it is read back, and the comparison below then passes by
    // construction.
    if (std::getenv("QV_UPDATE_GOLDEN")) test::write_file(golden_path(name), actual);
    EXPECT_EQ(actual, test::read_file(golden_path(name))) << name;
}

class MimeGolden : public testing::Test {
protected:
    test::TempDir dir;
    // Writes the bytes under the given name in the fixture's temporary directory and returns the
    // full path, which is the form MailContent::attachments holds.
    std::string attachment(const std::string& name, const std::string& bytes) {
        test::write_file(dir / name, bytes);
        return (dir / name).string();
    }
};

TEST_F(MimeGolden, AsciiSubjectQuotedNameAttachmentWithBlankMissingOneLeftOut) {
    MailContent mail;
    mail.from_address = "satis@ornek.com.tr";
    mail.display_name = "Ornek A.S. \"Satis\"";
    mail.to = "ali@firma.com";
    mail.subject = "Hello there";
    // One body line is a single full stop, which an SMTP server reads as the end of the data
    // unless it is stuffed, so the golden output records how such a line leaves the builder.
    mail.body = "Merhaba Ali,\nfiyat listemiz ektedir.\n.\nSaygilar";
    // The middle path is never written to disk, so the golden output shows what the builder makes
    // of a listed attachment that is missing. The first name holds a blank, which tests the
    // quoting of filenames.
    mail.attachments = {attachment("rapor son.pdf", "%PDF-1.4 fake"), (dir / "gone.txt").string(),
                        attachment("notlar.bin", std::string(100, '\x01'))};
    expect_golden("ascii_quoted.eml", build_mime_message(mail, fixed_sources()));
}

TEST_F(MimeGolden, TurkishNameLongSubjectFolded) {
    MailContent mail;
    mail.from_address = "satis@ornek.com.tr";
    mail.display_name = "Ayşe Yılmaz";
    mail.to = "info@kuzuet.com";
    // A long subject with non-ASCII letters cannot fit one encoded word, so the golden file fixes
    // how it is folded over several header lines.
    mail.subject = "Kuzu Et için özel teklif: şubat ayına özgü indirimler ve ücretsiz gönderim fırsatı";
    mail.body = "Gövde ğüşıöç";
    mail.attachments = {attachment("Fiyat Listesi Şubat.xlsx", "PK")};
    expect_golden("turkish_folded.eml", build_mime_message(mail, fixed_sources()));
}

TEST(MimeHeaders, FromForms) {
    // An empty display name gives the bare address. A comma forces quotes because it separates
    // addresses, and a backslash inside quotes is escaped by doubling it.
    EXPECT_EQ(detail::from_header_value("", "a@b.co"), "a@b.co");
    EXPECT_EQ(detail::from_header_value("Ali Veli", "a@b.co"), "Ali Veli <a@b.co>");
    EXPECT_EQ(detail::from_header_value("Veli, Ali", "a@b.co"), "\"Veli, Ali\" <a@b.co>");
    EXPECT_EQ(detail::from_header_value("a\\b", "a@b.co"), "\"a\\\\b\" <a@b.co>");
    // Whichever of Q and B is shorter.
    EXPECT_EQ(detail::from_header_value("Ayşe", "a@b.co"), "=?utf-8?b?QXnFn2U=?= <a@b.co>");
    // Here Q is shorter: most characters are ASCII and pass as they are, with blanks as
    // underscores, while B grows every byte by a third.
    EXPECT_EQ(detail::from_header_value("Şahin Kardeşler Ticaret", "a@b.co"),
              "=?utf-8?q?=C5=9Eahin_Karde=C5=9Fler_Ticaret?= <a@b.co>");
}

// Control characters leave the display name before it is encoded: a decoded header with a line break
// is refused by mail parsers, and a raw one would start a header of its own. Words that a tab or a line
// break kept apart stay apart by one blank.
TEST(MimeHeaders, DisplayNameLosesControlCharacters) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // The expected values fix the rules. Tab, CR, LF, DEL, C0 and C1 controls and U+2028 are
    // removed; runs of blanks left where they stood collapse to one blank; both ends are trimmed.
    // A name made only of controls leaves the bare address, and encoding is chosen after the
    // cleaning.
    for (const Case& c : {Case{"Firma\tAd\u0131", "=?utf-8?q?Firma_Ad=C4=B1?= <a@b.co>"},
                          Case{"Firma\tAdi", "Firma Adi <a@b.co>"},
                          Case{"Ali\r\nBcc: x@y.z", "\"Ali Bcc: x@y.z\" <a@b.co>"},
                          Case{"Ali\nVeli", "Ali Veli <a@b.co>"},
                          Case{"Ali\t Veli", "Ali Veli <a@b.co>"},
                          Case{"Ali \r\nVeli", "Ali Veli <a@b.co>"},
                          Case{"Ali\tVeli\x7f", "Ali Veli <a@b.co>"},
                          Case{"Ali\u2028Veli\u0085", "Ali Veli <a@b.co>"},
                          Case{"Al\x01i\x1b Veli\u0090", "Ali Veli <a@b.co>"},
                          Case{"\tAli Veli\r\n", "Ali Veli <a@b.co>"},
                          Case{"Ay\u015fe\r\n", "=?utf-8?b?QXnFn2U=?= <a@b.co>"},
                          Case{"\r\n\t", "a@b.co"}}) {
        const std::string header = detail::from_header_value(c.name, "a@b.co");
        EXPECT_EQ(header, c.expected) << c.name;
        // This check runs apart from the exact value, so a line break or tab that reaches the
        // header fails under its own message.
        EXPECT_EQ(header.find_first_of("\r\n\t"), std::string::npos) << c.name;
    }
}

TEST(MimeHeaders, EncodedWordsStayWithinSeventyFiveCharacters) {
    std::string subject;
    // Forty copies of a six-letter word holding one two-byte letter give 280 bytes, far more than
    // one encoded word can carry.
    for (int i = 0; i < 40; ++i) subject += "şeker ";
    const std::string words = detail::encoded_words(subject);
    std::size_t start = 0;
    int count = 0;
    while (start < words.size()) {
        // Words are separated by a fold, CRLF followed by one blank; the last word has no fold
        // after it, so the end of the string closes it.
        std::size_t end = words.find("\r\n ", start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        EXPECT_LE(word.size(), 75u) << word;
        EXPECT_EQ(word.substr(word.size() - 2), "?=");
        // Steps over the three characters of the fold to the start of the next word.
        start = end + 3;
        ++count;
    }
    // More than three words proves the subject was really split rather than sent as one overlong
    // word.
    EXPECT_GT(count, 3);
    // No character is split between two words: each word's bytes are whole UTF-8 on their own.
    EXPECT_EQ(words.find("=C5?="), std::string::npos);
}

TEST(MimeHeaders, FilenameParameterPercentEncodesAllButUnreserved) {
    // A blank is percent-encoded, and the charset prefix with an empty language field comes before
    // the value.
    EXPECT_EQ(detail::rfc2231_filename("rapor son.pdf"), "utf-8''rapor%20son.pdf");
    EXPECT_EQ(detail::rfc2231_filename("ş_a-b~c.txt"), "utf-8''%C5%9F_a-b~c.txt");
    // The apostrophe separates charset from value in this syntax, and the quote and semicolon
    // belong to parameter syntax, so all three are encoded even though they are ASCII.
    EXPECT_EQ(detail::rfc2231_filename("a'b\"c;d"), "utf-8''a%27b%22c%3Bd");
}

TEST(MimeHeaders, MediaTypeFromExtension) {
    EXPECT_EQ(detail::media_type_for("a.pdf"), "application/pdf");
    // Extensions are matched without regard to case.
    EXPECT_EQ(detail::media_type_for("a.PNG"), "image/png");
    EXPECT_EQ(detail::media_type_for("README"), "application/octet-stream");
    // A name whose only dot leads it counts as having no extension, and the fallback type is used.
    EXPECT_EQ(detail::media_type_for(".bashrc"), "application/octet-stream");
    EXPECT_EQ(detail::media_type_for("x.qvunknownext"), "application/octet-stream");
}

// 57 input bytes encode to exactly 76 base64 characters, so cutting the input at 57 × 40 = 2280
// bytes lets the first call end on a full line with no padding. The second call then carries on,
// and the joined lines must decode to the whole input.
TEST(MimeBase64, LinesOfSeventySixAndStreamedBlocksMatchOneShot) {
    std::string bytes;
    // i * 7 wraps when cast to char, so the 5000 bytes run through every byte value many times.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
    std::string streamed;
    detail::append_base64_lines(streamed, std::string_view(bytes).substr(0, 57 * 40));
    detail::append_base64_lines(streamed, std::string_view(bytes).substr(57 * 40));
    std::string joined;
    std::size_t pos = 0;
    while (pos < streamed.size()) {
        const std::size_t end = streamed.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        // Each line must hold at most 76 characters before its CRLF.
        EXPECT_LE(end - pos, 76u);
        joined += streamed.substr(pos, end - pos);
        pos = end + 2;
    }
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(joined)).toStdString(), bytes);
}

}  // namespace
}  // namespace qv::email
