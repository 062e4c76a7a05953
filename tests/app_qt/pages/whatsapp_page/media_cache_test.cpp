/*
 * Tests the WhatsApp media cache in three parts: the file name derived from a URL (24 lowercase
 * hex characters plus an extension taken from the last path segment, in a folder under the
 * per-user app data), `fetch_media` against TLS and plain loopback servers, `human_size`
 * formatting, and the `safe` guard for callbacks that arrive after their widget has closed. The
 * `MediaFetch` fixture issues a certificate from a test authority, trusts it through
 * `FetchOptions::ca_file`, and registers one route per scenario. A second, plain HTTP server
 * counts its hits, so a test can prove that server was never contacted. Every failing fetch is
 * checked three ways: it returns `nullopt`, it leaves no cached file, and it leaves no `.part`
 * sibling.
 */
#include "app_qt/pages/whatsapp_page/media_cache.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/paths.h"
#include "fakes/loopback_server.h"
#include "fakes/test_certificate.h"
#include "support/temp_dir.h"

namespace qv::whatsapp_page {
namespace {

namespace fs = std::filesystem;

// ---- cache names ----

TEST(MediaCacheName, HashOfTheWholeUrlAndExtensionOfThePathOnly) {
    // The two fixed names pin the exact output for two inputs, so any change to how the name is
    // hashed shows up here first.
    EXPECT_EQ(media_cache(), paths::qv_appdata() / "wa_media_cache");
    EXPECT_EQ(media_cache_path("https://h/photo").filename(), "de44eb2553fc7afe896b587e.bin");
    EXPECT_EQ(media_cache_path("https://cdn.example.com/img/photo.jpeg?x=1").filename(),
              "ac8d3e33ec750436c69de88a.jpeg");

    // Each case states only the expected extension, because the hex part depends on the whole URL;
    // the loop checks the hex part by its length and character set instead.
    const struct {
        const char* url;
        const char* extension;
    } cases[] = {
        {"https://cdn.example.com/img/photo.jpeg?x=1", ".jpeg"},
        {"https://cdn.example.com/img/photo.jpeg?x=2", ".jpeg"},
        {"https://cdn.example.com/a/PHOTO.PNG", ".png"},
        {"https://h/file.abcdefgh", ".abcde"},           // cut to 6 characters with the dot
        {"https://h/archive.tar.gz", ".gz"},
        {"https://h/photo", ".bin"},                     // no extension
        {"https://example.com", ".bin"},                 // the host's ".com" is no extension
        {"https://h/dir.d/file", ".bin"},                // a dot in an earlier segment neither
        {"https://h/img.png?name=x.exe", ".png"},        // the query's dots neither
        {"https://h/img.png#frag.exe", ".png"},
        {"https://h/.hidden", ".bin"},
        {"https://h/file.", ".bin"},
        {"https://h/a/../../../etc/passwd.PNG", ".png"},
        {"https://h/x.png/../../../evil", ".bin"},
        {"https://h/a%2F..%2F..%2Fb.png", ".png"},
        {"https://h/file.%2e%2e%2fx", ".bin"},           // percent signs are no extension characters
        {"https://h/a%2Fb", ".bin"},
        {"https://h/dir\\..\\..\\evil.png", ".png"},
        {"https://h/file.p\\ng", ".bin"},
        {"https://h/file.jp g", ".bin"},
        {"https://h/file.jpég", ".bin"},
        {"../../x.png", ".png"},
        {"", ".bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const fs::path path = media_cache_path(c.url);
        EXPECT_EQ(path.parent_path(), media_cache()) << "never outside the cache folder";
        const std::string name = path.filename().string();
        // An ASSERT here ends the test before `substr(24)` could throw on a name shorter than 24
        // characters.
        ASSERT_EQ(name.size(), 24 + std::string(c.extension).size());
        EXPECT_EQ(name.substr(24), c.extension);
        // `find_first_not_of` returns 24 only when the first 24 characters are all lowercase hex
        // and the 25th is not, which is the extension's leading dot.
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 24u);
    }
    // The hash covers the query as well, so two URLs that differ only after "?" get different
    // files even though they share ".jpeg".
    EXPECT_NE(media_cache_path("https://cdn.example.com/img/photo.jpeg?x=1"),
              media_cache_path("https://cdn.example.com/img/photo.jpeg?x=2"))
        << "URLs differing in their query are cached apart";
}

// The expected folder comes from the scoped app data folder that is active at the time of the
// call. `media_cache_path` must therefore read the per-user location on each call, not once.
TEST(MediaCacheName, FollowsThePerUserFolderAtTheCall) {
    const test::ScopedAppData other;
    EXPECT_EQ(media_cache_path("https://h/a.png").parent_path(), other.qv_appdata() / "wa_media_cache");
}

// ---- fetching ----

constexpr std::size_t MiB = 1024 * 1024;

// Builds a deterministic, non-repeating byte pattern, so a truncated or shifted body fails the
// equality checks. The cast wraps the value: i=0 gives 3 and i=1 gives 10.
std::string bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 7 + 3);
    return out;
}

// The error_code overload makes an unreadable path count as absent instead of throwing in the
// middle of a test.
bool on_disk(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The sibling name these tests check for an unfinished download: the cache path with ".part"
// appended, so "x.png" becomes "x.png.part".
fs::path part_of(const fs::path& p) {
    fs::path part = p;
    part += ".part";
    return part;
}

class MediaFetch : public testing::Test {
protected:
    test::TempDir dir;
    fakes::TestAuthority authority;
    // Held by pointer because this server can only be built after `SetUp` has issued the
    // certificate it serves.
    std::unique_ptr<fakes::LoopbackServer> https;
    fakes::LoopbackServer http;  // plain: must never be asked
    // Atomic because the server handlers increment these on their own threads while the test
    // thread reads them.
    std::atomic<int> https_hits{0};
    std::atomic<int> http_hits{0};
    const std::string image = bytes(3000);
    // The 7 MiB body is refused under the default options, while the 6 MiB body of /exact.png is
    // accepted; together they bracket the default cap.
    const std::string seven_mib = bytes(7 * MiB);
    FetchOptions options;

    void SetUp() override {
        const fakes::CertificatePair cert = authority.issue("IP:127.0.0.1,DNS:localhost");
        https = std::make_unique<fakes::LoopbackServer>(cert.cert_pem, cert.key_pem);
        // The authority is written to a file because `FetchOptions` takes the CA as a path.
        std::ofstream(dir / "ca.pem") << authority.ca_pem();
        options.ca_file = (dir / "ca.pem").string();
        options.allow_loopback = true;  // the servers here are on loopback; the guard is tested below

        auto& s = https->server();
        // The pre-routing handler runs before every route and returns Unhandled so normal routing
        // continues. It therefore counts every request that reaches this server, whichever route
        // it hits.
        s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++https_hits;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        s.Get("/img.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(image, "image/png");
        });
        s.Get("/exact.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes(6 * MiB), "image/png");
        });
        s.Get("/big.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(seven_mib, "image/png");
        });
        // Without a length the cap can only act on what arrives.
        s.Get("/big-chunked.png", [this](const httplib::Request&, httplib::Response& res) {
            // A chunked body sends no length, so a size cap can only stop it partway through the
            // stream. It arrives in 256 KiB pieces until all 7 MiB are sent.
            res.set_chunked_content_provider("image/png", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= seven_mib.size()) {
                    sink.done();
                    return true;
                }
                // Returning the result of `write` lets the provider stop once the client has
                // closed the connection.
                return sink.write(seven_mib.data() + offset, std::min<std::size_t>(256 * 1024, seven_mib.size() - offset));
            });
        });
        // A server that drips its body a byte at a time, each well inside the gap limit.
        s.Get("/drip.png", [](const httplib::Request&, httplib::Response& res) {
            // 1000 bytes at 20 ms each take about 20 seconds in total, yet no gap between bytes
            // comes near the per-read timeout.
            res.set_chunked_content_provider("image/png", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= 1000) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return sink.write("x", 1);
            });
        });
        // Redirects to addresses a preview must never reach: metadata, private, link-local, unspecified.
        s.Get(R"(/to-forbidden/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The route number picks the target: /to-forbidden/0 through /to-forbidden/5 map to
            // these six addresses in order.
            static const char* const targets[] = {"https://169.254.169.254/latest/meta-data", "https://10.255.255.1/a.png",
                                                  "https://192.168.255.254/a.png", "https://[fe80::1]/a.png",
                                                  "https://[::ffff:172.16.0.1]/a.png", "https://0.0.0.0/a.png"};
            res.set_redirect(targets[std::stoi(req.matches[1])]);
        });
        s.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Get("/empty.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "image/png"); });
        // A relative redirect, which resolves against this same HTTPS server.
        s.Get("/to-https.png", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/img.png"); });
        s.Get("/to-http.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(http.url("/img.png"));
        });
        // /hops/<n>.png redirects n more times before the image.
        s.Get(R"(/hops/(\d+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            res.set_redirect(left == 0 ? "/img.png" : "/hops/" + std::to_string(left - 1) + ".png");
        });
        // The server is started only after all routes are registered.
        https->start();

        // The catch-all route counts any request at all, whatever its path.
        http.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++http_hits;
            res.set_content(image, "image/png");
        });
        http.start();
    }

    std::string url(const std::string& path) const { return https->url(path); }
};

TEST_F(MediaFetch, DownloadsOnceAndThenServesTheCachedFile) {
    const std::string u = url("/img.png");
    const std::optional<fs::path> got = fetch_media(u, options);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, media_cache_path(u));
    EXPECT_EQ(test::read_file(*got), image);
    // After a successful download only the final file remains; no partial file is left beside it.
    EXPECT_FALSE(on_disk(part_of(*got)));
    EXPECT_EQ(fetch_media(u, options), got);
    // The second `fetch_media` returns the same path without a request, because the file now
    // exists on disk.
    EXPECT_EQ(https_hits, 1) << "the second call is served from the cache";
}

// Each path fails for a different reason. Every case must give `nullopt`, with neither the final
// file nor its `.part` left behind.
TEST_F(MediaFetch, FailuresGiveNothingAndLeaveNoPartFile) {
    const struct {
        const char* path;
        const char* why;
    } cases[] = {
        {"/big.png", "7 MiB announced"},
        {"/big-chunked.png", "7 MiB streamed"},
        {"/missing.png", "404"},
        {"/empty.png", "an empty body"},
        {"/to-http.png", "a redirect to http"},
        {"/hops/5.png", "six redirects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string u = url(c.path);
        EXPECT_EQ(fetch_media(u, options), std::nullopt);
        EXPECT_FALSE(on_disk(media_cache_path(u)));
        EXPECT_FALSE(on_disk(part_of(media_cache_path(u))));
    }
    EXPECT_EQ(http_hits, 0) << "the plain-http target of a redirect is never asked";
}

// With the default options 6 MiB passes. A cap of 2999 refuses the 3000-byte image and a cap of
// 3000 accepts it, so the limit is inclusive.
TEST_F(MediaFetch, TheCapLetsExactlyItsSizeThrough) {
    FetchOptions capped = options;
    EXPECT_TRUE(fetch_media(url("/exact.png"), capped));
    capped.max_bytes = 2999;
    EXPECT_EQ(fetch_media(url("/img.png"), capped), std::nullopt);
    EXPECT_FALSE(on_disk(part_of(media_cache_path(url("/img.png")))));
    capped.max_bytes = 3000;
    EXPECT_TRUE(fetch_media(url("/img.png"), capped));
}

// Both a single relative redirect and a chain of five end at the image. The extension comes from
// the requested URL, not from the final hop.
TEST_F(MediaFetch, FollowsUpToFiveRedirectsToHttps) {
    for (const char* path : {"/to-https.png", "/hops/4.png"}) {
        SCOPED_TRACE(path);
        const std::optional<fs::path> got = fetch_media(url(path), options);
        ASSERT_TRUE(got);
        EXPECT_EQ(test::read_file(*got), image);
        EXPECT_EQ(got->filename().extension(), ".png");
    }
}

// A stored media link is outside input: it may name this machine or the local network.
TEST_F(MediaFetch, LinksAndRedirectsToNonPublicAddressesAreRefused) {
    // With loopback disallowed, both the literal address and the name "localhost" must be refused,
    // and `https_hits` staying 0 shows this happens before any request is sent.
    FetchOptions guarded = options;
    guarded.allow_loopback = false;
    guarded.timeout = std::chrono::milliseconds(3000);  // a guard that let a connection through fails fast
    for (const std::string& u : std::vector<std::string>{url("/img.png"), "https://localhost:" + std::to_string(https->port()) + "/img.png"}) {
        SCOPED_TRACE(u);
        EXPECT_EQ(fetch_media(u, guarded), std::nullopt);
        EXPECT_FALSE(on_disk(part_of(media_cache_path(u))));
    }
    EXPECT_EQ(https_hits, 0) << "a loopback server is never asked";

    // Loopback allowed (as for these servers), each hop is still checked.
    FetchOptions hops = options;
    hops.timeout = std::chrono::milliseconds(3000);
    // Loopback is allowed for the first hop here, so a refusal can only come from checking each
    // redirect target in turn.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const std::string u = url("/to-forbidden/" + std::to_string(i));
        EXPECT_EQ(fetch_media(u, hops), std::nullopt);
        EXPECT_FALSE(on_disk(media_cache_path(u)));
        EXPECT_FALSE(on_disk(part_of(media_cache_path(u))));
    }
}

// The slow body would take about 20 seconds with 20 ms gaps. Only the 300 ms deadline on the whole
// fetch can end it, because the 10-second per-gap timeout never fires.
TEST_F(MediaFetch, TheWholeFetchEndsAtItsDeadline) {
    FetchOptions bounded = options;
    bounded.timeout = std::chrono::milliseconds(10'000);  // every gap is far inside this
    bounded.deadline = std::chrono::milliseconds(300);
    const std::string u = url("/drip.png");
    EXPECT_EQ(fetch_media(u, bounded), std::nullopt);
    EXPECT_FALSE(on_disk(media_cache_path(u)));
    EXPECT_FALSE(on_disk(part_of(media_cache_path(u))));
}

// Without `ca_file` the test authority is not trusted, so the TLS handshake fails and no HTTP
// request is counted.
TEST_F(MediaFetch, AnUntrustedCertificateIsRefused) {
    FetchOptions system_store = options;
    system_store.ca_file.clear();
    EXPECT_EQ(fetch_media(url("/img.png"), system_store), std::nullopt);
    EXPECT_EQ(https_hits, 0) << "no request reaches a server whose certificate fails";
    EXPECT_FALSE(on_disk(part_of(media_cache_path(url("/img.png")))));
}

TEST_F(MediaFetch, PlainHttpIsNeverFetchedButItsCachedFileIsReturned) {
    const std::string u = http.url("/img.png");
    EXPECT_EQ(fetch_media(u, options), std::nullopt);
    EXPECT_EQ(fetch_media("HTTP://127.0.0.1:1/a.png", options), std::nullopt);
    EXPECT_EQ(http_hits, 0);

    // A file already in the cache for an http URL is returned as it is, without any network
    // access.
    test::write_file(media_cache_path(u), "cached earlier");
    EXPECT_EQ(fetch_media(u, options), media_cache_path(u));
    EXPECT_EQ(http_hits, 0);
}

// An empty cached file counts as absent and is downloaded again. A non-empty one is returned as it
// is, even for a URL that would now answer 404.
TEST_F(MediaFetch, AnEmptyCachedFileIsFetchedAgainAndACompleteOneStaysUsable) {
    const std::string u = url("/img.png");
    test::write_file(media_cache_path(u), "");
    ASSERT_TRUE(fetch_media(u, options));
    EXPECT_EQ(test::read_file(media_cache_path(u)), image);

    const std::string gone = url("/missing.png");
    test::write_file(media_cache_path(gone), "complete earlier download");
    EXPECT_EQ(fetch_media(gone, options), media_cache_path(gone));
    EXPECT_EQ(test::read_file(media_cache_path(gone)), "complete earlier download");
}

TEST_F(MediaFetch, HttpsUrlsAreRecognisedWithoutRegardToCase) {
    std::string u = url("/img.png");
    // Replaces the leading "https" (5 characters) with a mixed-case spelling.
    u.replace(0, 5, "HtTpS");
    EXPECT_TRUE(fetch_media(u, options));
}

// A regular file in place of the cache folder makes creating the folder fail. This surfaces as a
// `filesystem_error` exception, unlike network failures, which give `nullopt`.
TEST_F(MediaFetch, OnlyAFolderThatCannotBeMadeIsReportedAsAnError) {
    test::write_file(paths::qv_appdata() / "wa_media_cache", "a file in the folder's place");
    EXPECT_THROW(fetch_media(url("/img.png"), options), fs::filesystem_error);
}

// ---- sizes ----

TEST(HumanSize, UnitsAndDecimals) {
    // Values may be numbers or numeric strings, with surrounding spaces allowed. Units step by
    // 1024, and KB and above show one decimal, so 1536 / 1024 gives "1.5 KB". "1e3" parses as
    // 1000, which is below 1024, so it gives "1000 B". Non-numeric text, empty text, "nan", null
    // and arrays all give "".
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {5242880, "5.0 MB"},
        {1073741824.0, "1.0 GB"},
        {1099511627776.0, "1024.0 GB"},  // GB is the largest unit
        {"2048", "2.0 KB"},
        {" 512 ", "512 B"},
        {"1e3", "1000 B"},
        {"abc", ""},
        {"", ""},
        {"nan", ""},
        {nullptr, ""},
        {Json::array(), ""},
    };
    // `dump` prints the JSON input, so a failure names the case that produced it.
    for (const auto& c : cases) EXPECT_EQ(human_size(c.value), c.text) << c.value.dump();
}

// ---- late results ----

TEST(SafeAction, RunsOnlyWhileTheWidgetLives) {
    auto* widget = new QWidget;
    // The QPointer becomes null once the widget is deleted. `safe` runs the action only while the
    // pointer is non-null and reports whether it ran.
    const QPointer<QObject> guard(widget);
    int ran = 0;
    EXPECT_TRUE(safe(guard, [&] { ++ran; }));
    delete widget;
    EXPECT_FALSE(safe(guard, [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    // While the widget lives, an exception thrown by the action itself propagates to the caller.
    QWidget alive;
    EXPECT_THROW(safe(QPointer<QObject>(&alive), [] { throw std::runtime_error("own error"); }), std::runtime_error)
        << "only the closed widget is forgiven";
}

}  // namespace
}  // namespace qv::whatsapp_page
