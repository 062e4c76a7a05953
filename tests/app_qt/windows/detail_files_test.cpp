/*
 * Checks the two parts of the detail view that leave memory: downloading photo thumbnails over
 * HTTP and writing the AI analysis as a PDF. The thumbnail test serves good, missing, undecodable,
 * oversized and redirecting responses from a loopback server and expects a scaled image only for a
 * decodable image from a permitted peer. The PDF tests first check the light markdown parser line
 * by line. They then render a report and read it back with the pdftotext and pdffonts command-line
 * tools, skipping when pdftotext is absent.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <cstdio>
#include <memory>
#include <string>

#include "app_qt/windows/business_detail/analysis_pdf.h"
#include "app_qt/windows/business_detail/photo_fetch.h"
#include "fakes/loopback_server.h"
#include "support/temp_dir.h"

namespace {

namespace bd = qv::business_detail;
using qv::Json;

// Encodes a solid red image of the given size as PNG bytes, so the server can return a real,
// decodable image.
std::string png_bytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(PhotoFetch, OnlyGoodImagesFromAllowedPeersBecomeThumbnails) {
    qv::fakes::LoopbackServer server;
    // At 412 by 100, the image is wider than it is tall; the expected 206 by 50 is exactly half in
    // both directions, which shows the aspect ratio held.
    const std::string png = png_bytes(412, 100);
    server.server().Get("/ok.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(png, "image/png");
    });
    server.server().Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no", "text/plain");
    });
    server.server().Get("/garbage.png", [](const httplib::Request&, httplib::Response& res) {
        // The content type is right, but the bytes do not decode as an image.
        res.set_content(std::string(2048, 'G'), "image/png");
    });
    server.server().Get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
        // 11u << 20 is 11 MiB of bytes that are not an image.
        res.set_content(std::string(11u << 20, 'P'), "image/png");
    });
    server.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        // A redirect to a file URL must not be followed. /to-ok redirects to a good image on the
        // same server and must succeed, while /loop redirects to itself, so its fetch can only
        // fail if it gives up after a bounded number of hops.
        res.set_redirect("file:///etc/hostname");
    });
    server.server().Get("/to-ok", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok.png"); });
    server.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server.start();

    bd::PhotoFetchOptions options;
    // Loopback peers are refused by default; this test allows them because its server listens on
    // the loopback interface.
    options.allow_loopback = true;
    options.timeout = std::chrono::milliseconds(3000);
    const auto ok = bd::fetch_thumbnail(server.url("/ok.png"), options);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), QSize(206, 50));  // fitted, aspect kept
    EXPECT_TRUE(bd::fetch_thumbnail(server.url("/to-ok"), options));
    for (const char* path : {"/missing.png", "/garbage.png", "/huge.png", "/to-file", "/loop"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(bd::fetch_thumbnail(server.url(path), options));
    }
    // Loopback is a private peer for third-party addresses: refused unless a test allows it.
    EXPECT_FALSE(bd::fetch_thumbnail(server.url("/ok.png"), bd::PhotoFetchOptions{}));
    EXPECT_FALSE(bd::fetch_thumbnail("file:///etc/hostname", options));
}

// Runs a shell command and returns all of its standard output. A failed popen gives an empty
// string, and pclose as the deleter closes the pipe on every return path.
std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buf[4096];
    while (const std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

TEST(AnalysisPdf, ParsesTheLightMarkdown) {
    // The input holds ## and # headings, a line that is all bold, mixed bold spans with a < sign,
    // a blank line, a ### line and a lone **.
    const auto lines = bd::parse_analysis("## Güçlü & Zayıf\n# Bir\n**Tam kalın**\nFiyat < 100 **uygun** ve **x**\n\n### Özet\n**");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].kind, bd::AnalysisLine::Kind::heading);
    EXPECT_EQ(lines[0].runs.front().first, "Güçlü & Zayıf");
    EXPECT_EQ(lines[1].runs.front().first, "Bir");
    EXPECT_EQ(lines[2].runs, (std::vector<std::pair<std::string, bool>>{{"Tam kalın", true}}));
    EXPECT_EQ(lines[3].runs, (std::vector<std::pair<std::string, bool>>{
                                 {"Fiyat < 100 ", false}, {"uygun", true}, {" ve ", false}, {"x", true}}));
    // A blank line becomes a space entry rather than being dropped.
    EXPECT_EQ(lines[4].kind, bd::AnalysisLine::Kind::space);
    EXPECT_EQ(lines[5].kind, bd::AnalysisLine::Kind::body);
    // Only one or two hashes make a heading; ### stays as body text, hashes included.
    EXPECT_EQ(lines[5].runs.front().first, "### Özet");
    // An unmatched ** gives one empty bold run, not literal asterisks.
    EXPECT_EQ(lines[6].runs, (std::vector<std::pair<std::string, bool>>{{"", true}}));
}

TEST(AnalysisPdf, PrintsTurkishTextLiterallyAndKeepsLongValuesOnThePage) {
    if (run("command -v pdftotext").empty()) GTEST_SKIP() << "pdftotext missing";
    const qv::test::TempDir dir;
    const std::string long_address =
        "Caferağa Mahallesi Moda Caddesi Bahariye Sokak No 123 Daire 4 Kadıköy İstanbul Türkiye Posta Kodu 34710 "
        "Yanındaki Büyük Yeşil Kapılı Bina Şişli";
    const Json business{{"title", "Çiğ Köfte & Dürüm"}, {"address", long_address}, {"website", ""},
                        {"rating", 4.2}, {"reviews_count", 31}};
    const std::string path = (dir / "rapor.pdf").string();
    bd::write_analysis_pdf(QString::fromStdString(path), business,
                           "## Güçlü & Zayıf Yönler\nFiyat < 100 TL ve **uygun**\n### Özet\nığüşöç İĞÜŞÖÇ",
                           *qv::freshness::make_local(2026, 3, 20, 15, 18));
    // -layout keeps each label and its value on one text line, so pairs such as "4.2 (31 yorum)"
    // can be found whole.
    const std::string text = run("pdftotext -layout '" + path + "' -");
    for (const char* expected : {"AI İŞLETME ANALİZ RAPORU", "Çiğ Köfte & Dürüm", "Güçlü & Zayıf Yönler",
                                 "Fiyat < 100 TL ve uygun", "### Özet", "ığüşöç İĞÜŞÖÇ", "4.2 (31 yorum)",
                                 "20.03.2026 15:18", "Website"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // No bold markers may reach the printed text.
    EXPECT_EQ(text.find("**"), std::string::npos);
    // The empty website prints as "-".
    EXPECT_TRUE(QString::fromStdString(text).contains(QRegularExpression("Website\\s+-")));

    // Every word of the long address is printed and lies inside the A4 page (595 pt wide).
    const std::string bbox = run("pdftotext -bbox '" + path + "' -");
    const QString page = QString::fromStdString(bbox);
    // Each word element in the -bbox output carries its box; only xMax and the word text are used.
    const QRegularExpression word(R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
    double max_x = 0;
    QString words;
    for (auto it = word.globalMatch(page); it.hasNext();) {
        const auto m = it.next();
        max_x = std::max(max_x, m.captured(2).toDouble());
        words += m.captured(3) + " ";
    }
    // The right edge may not pass 595 pt minus a 15 mm margin (15 * 72 / 25.4 ≈ 42.5 pt, about
    // 552.5 pt), plus 1 pt of slack.
    EXPECT_LE(max_x, 595.0 - 15 * 72 / 25.4 + 1);
    // Words are checked one by one, so the address may wrap over several lines.
    for (const QString& part : QString::fromStdString(long_address).split(' ')) {
        EXPECT_TRUE(words.contains(part)) << part.toStdString();
    }
    // A bold span is set in the bold face.
    const std::string fonts = run("pdffonts '" + path + "'");
    EXPECT_NE(fonts.find("Bold"), std::string::npos) << fonts;
}

}  // namespace
