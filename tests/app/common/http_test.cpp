/*
 * Runs qv::http::perform and qv::http::download against a loopback server, covering status
 * results, merged headers, failure kinds, body caps, redirects, gzip, resumed downloads, peer
 * checks, body sinks and proxy credentials. HttpTest::SetUp registers every route on one
 * LoopbackServer before starting it, and get() builds a request for a route with a 5 s connect
 * timeout. The /slow route blocks on a condition variable that TearDown opens, so handlers held by
 * timed-out or cancelled requests are released when each test ends. The proxy test changes
 * NO_PROXY for its duration and puts the old value back.
 */
#include "app/common/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/crypto.h"
#include "fakes/fake_proxies.h"
#include "fakes/loopback_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using qv::http::ErrorKind;

// Deterministic content: letter (i*7 + i/251) mod 26; the i/251 term shifts the cycle every 251
// bytes, e.g. i=251 gives 1758 mod 26 = 16, 'q', where 1757 alone would give 'p', so a misplaced
// offset shows as a mismatch.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// One server with every route the cases need; slow routes wait on a gate the fixture opens at the end.
class HttpTest : public testing::Test {
protected:
    void SetUp() override {
        auto& s = fake_.server();
        // Two values for one header name let the tests check that perform joins them as "one,
        // two".
        s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_header("X-Test", "one");
            res.set_header("X-Test", "two");
            res.set_content("s" + std::string(req.matches[1]), "text/plain");
        });
        // Echoes the body and then every received header as a name=value line, so tests can see
        // exactly what was sent.
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            std::string seen;
            for (const auto& [name, value] : req.headers) seen += name + "=" + value + "\n";
            res.set_content(req.body + "\n" + seen, "text/plain");
        });
        // Blocks until TearDown opens the gate or 10 s pass.
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            wait_gate();
            res.set_content("late", "text/plain");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100'000, 'x'), "application/octet-stream");
        });
        // No Content-Length: ten chunks of 10,000 bytes make the same 100,000 bytes as /big.
        s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                const std::string block(10'000, 'y');
                for (int i = 0; i < 10; ++i) sink.write(block.data(), block.size());
                sink.done();
                return true;
            });
        });
        // /redirect/n redirects to n-1 until 0 answers, so a request takes n hops.
        s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_content("done", "text/plain");
            } else {
                res.set_redirect("/redirect/" + std::to_string(left - 1));
            }
        });
        s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            // 1 MiB of one letter compresses to a small fraction, which the gzip test needs.
            res.set_content(std::string(1 << 20, 'a'), "text/plain");
        });
        s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pattern(200'000), "application/octet-stream");
        });
        // Ignores Range: always the whole body with 200. The server would cut the body to the range
        // after the handler, so the handler forgets it (the request object is the server's own).
        s.Get("/file-whole", [](const httplib::Request& req, httplib::Response& res) {
            const_cast<httplib::Request&>(req).ranges.clear();
            res.set_content(pattern(200'000), "application/octet-stream");
        });
        // Answers a range with 206 but sends the body from its start, without Content-Range.
        s.Get("/file-bad-range", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                const std::string all = pattern(200'000);
                sink.write(all.data(), all.size());
                sink.done();
                return true;
            });
        });
        // Routes must all be registered before the server starts.
        fake_.start();
    }

    // open_ is set under the lock and then waiters are woken, so a handler blocked in wait_gate
    // returns before the server is destroyed with the fixture.
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        gate_.notify_all();
    }

    void wait_gate() {
        std::unique_lock lock(mutex_);
        // The predicate covers the gate opening before the wait starts and spurious wake-ups; the
        // 10 s bound caps the wait if the gate never opens.
        gate_.wait_for(lock, 10s, [this] { return open_; });
    }

    qv::http::Request get(const std::string& path) const {
        qv::http::Request request;
        request.url = fake_.url(path);
        request.connect_timeout = 5s;
        return request;
    }

    qv::fakes::LoopbackServer fake_;
    std::mutex mutex_;
    std::condition_variable gate_;
    bool open_ = false;
};

TEST_F(HttpTest, StatusCodesComeBackAsResultsWithHeadersAndBody) {
    // 4xx and 5xx still give ok = true, since the exchange itself succeeded; success() alone
    // separates 2xx.
    for (const int code : {200, 201, 204, 301, 404, 429, 500, 503}) {
        SCOPED_TRACE(code);
        const auto result = qv::http::perform(get("/status/" + std::to_string(code)));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.error, ErrorKind::none);
        EXPECT_EQ(result.status, code);
        EXPECT_EQ(result.success(), code >= 200 && code < 300);
        // A 204 response carries no body even though the handler set content.
        EXPECT_EQ(result.body, code == 204 ? "" : "s" + std::to_string(code));
        EXPECT_EQ(result.header("x-test"), "one, two");
    }
}

TEST_F(HttpTest, PostSendsBodyAndHeadersWithoutExpectContinue) {
    auto request = get("/echo");
    request.method = "POST";
    request.body = std::string(5000, 'b');  // large enough for libcurl to ask 100-continue by default
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Probe/1.0"}, {"Connection", "close"}};
    const auto result = qv::http::perform(request);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.body.starts_with(request.body + "\n"));
    EXPECT_NE(result.body.find("Content-Type=application/json\n"), std::string::npos);
    EXPECT_NE(result.body.find("User-Agent=Probe/1.0\n"), std::string::npos);
    EXPECT_NE(result.body.find("Content-Length=5000\n"), std::string::npos);
    // No Expect header reached the server, so the body was sent without waiting for 100 Continue.
    EXPECT_EQ(result.body.find("Expect="), std::string::npos);
}

TEST_F(HttpTest, FailuresAreSortedByKind) {
    const qv::fakes::RefusedPort refused;
    struct Case {
        const char* name;
        std::function<void(qv::http::Request&)> adjust;
        ErrorKind kind;
    };
    // Both timeout cases hit /slow, which never answers within 200 ms or 300 ms.
    const std::vector<Case> cases = {
        {"refused", [&](auto& r) { r.url = refused.url("/"); }, ErrorKind::connect},
        {"idle", [](auto& r) { r.url += "slow"; r.idle_timeout = 200ms; }, ErrorKind::timeout},
        {"total", [](auto& r) { r.url += "slow"; r.total_timeout = 300ms; }, ErrorKind::timeout},
        {"cancelled", [](auto& r) { r.url += "slow"; r.cancelled = [] { return true; }; }, ErrorKind::aborted},
        {"scheme", [](auto& r) { r.url = "ftp://127.0.0.1/x"; }, ErrorKind::other},
        {"tls to plain port", [](auto& r) { r.url.replace(0, 4, "https"); r.url += "status/200"; },
         ErrorKind::tls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = get("/");
        c.adjust(request);
        const auto result = qv::http::perform(request);
        EXPECT_FALSE(result.ok);
        // Comparing kind_name strings makes a failure print readable kind names.
        EXPECT_EQ(qv::http::kind_name(result.error), qv::http::kind_name(c.kind)) << result.message;
        EXPECT_FALSE(result.message.empty());
        // A failed result carries a message but no body.
        EXPECT_TRUE(result.body.empty());
    }
}

TEST_F(HttpTest, BodyCapHoldsWithAndWithoutContentLength) {
    // /big sends a Content-Length and /big-chunked does not; the cap must hold either way.
    for (const std::string path : {"/big", "/big-chunked"}) {
        SCOPED_TRACE(path);
        auto request = get(path);
        request.max_body_bytes = 1000;
        const auto capped = qv::http::perform(request);
        EXPECT_FALSE(capped.ok);
        EXPECT_EQ(capped.error, ErrorKind::too_large);

        request.max_body_bytes = 100'000;  // exactly the size: allowed
        const auto whole = qv::http::perform(request);
        ASSERT_TRUE(whole.ok) << whole.message;
        EXPECT_EQ(whole.body.size(), 100'000u);
    }
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTheCap) {
    struct Case {
        int hops;
        bool follow;
        bool ok;
        long status;
    };
    // With max_redirects 5, three and five hops end at 200, six fails as an "other" error, and
    // with following off the first 302 comes back with its Location.
    for (const Case c : {Case{3, true, true, 200}, Case{5, true, true, 200}, Case{6, true, false, 0},
                         Case{2, false, true, 302}}) {
        SCOPED_TRACE(c.hops);
        auto request = get("/redirect/" + std::to_string(c.hops));
        request.follow_redirects = c.follow;
        request.max_redirects = 5;
        const auto result = qv::http::perform(request);
        EXPECT_EQ(result.ok, c.ok) << result.message;
        if (!c.ok) {
            EXPECT_EQ(result.error, ErrorKind::other);
            continue;
        }
        EXPECT_EQ(result.status, c.status);
        if (c.follow) {
            EXPECT_EQ(result.body, "done");
            EXPECT_TRUE(result.effective_url.ends_with("/redirect/0"));
        } else {
            EXPECT_EQ(result.header("location"), "/redirect/" + std::to_string(c.hops - 1));
        }
    }
}

TEST_F(HttpTest, GzipBodiesAreDecodedAndTheCapCountsDecodedBytes) {
    auto request = get("/text");
    request.decode_content = true;
    request.accept_encoding = "gzip";
    // 2 << 20 is 2 MiB, above the 1 MiB decoded body.
    request.max_body_bytes = 2 << 20;
    const auto whole = qv::http::perform(request);
    ASSERT_TRUE(whole.ok) << whole.message;
    EXPECT_EQ(whole.header("content-encoding"), "gzip");
    EXPECT_EQ(whole.body, std::string(1 << 20, 'a'));

    request.max_body_bytes = 100'000;  // far above the compressed size, far below the decoded one
    const auto capped = qv::http::perform(request);
    EXPECT_FALSE(capped.ok);
    EXPECT_EQ(capped.error, ErrorKind::too_large);
}

TEST_F(HttpTest, DownloadsResumeFromAnOffset) {
    const std::string full = pattern(200'000);
    struct Case {
        const char* name;
        const char* path;
        std::string existing;
        std::uint64_t resume_from;
        long status;
        bool resumed;
    };
    // Every case must end with the same 200,000-byte file; they differ in what is already on disk
    // and the offset passed, and only a 206 counts as resumed.
    const std::vector<Case> cases = {
        {"fresh", "/file", "", 0, 200, false},
        {"resumed", "/file", full.substr(0, 50'000), 50'000, 206, true},
        {"offset beyond the file", "/file", full.substr(0, 10), 999, 206, true},
        {"stale tail cut off", "/file", full.substr(0, 30'000) + "garbage", 30'000, 206, true},
        {"server ignores range", "/file-whole", full.substr(0, 50'000), 50'000, 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qv::test::TempDir dir;
        const auto target = dir / "out.bin";
        if (!c.existing.empty()) qv::test::write_file(target, c.existing);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
        auto request = get(c.path);
        // Progress reports (done, total); the checks below need the final done to equal the file
        // size and done never to decrease.
        request.progress = [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); };

        const auto result = qv::http::download(request, target, c.resume_from);
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.resumed, c.resumed);
        EXPECT_EQ(result.file_size, full.size());
        // Compared with == inside EXPECT_TRUE so a failure does not print two 200,000-byte
        // strings.
        EXPECT_TRUE(qv::test::read_file(target) == full);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().first, full.size());
        for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);
    }
}

TEST_F(HttpTest, DownloadErrorsLeaveTheFileAlone) {
    const qv::test::TempDir dir;
    const auto target = dir / "out.bin";
    qv::test::write_file(target, "kept");

    // A 404 is a completed exchange: ok but not success, with the error body returned in the
    // result and the file left unchanged.
    const auto missing = qv::http::download(get("/status/404"), target, 0);
    EXPECT_TRUE(missing.ok);
    EXPECT_FALSE(missing.success());
    EXPECT_EQ(missing.body, "s404");
    EXPECT_EQ(qv::test::read_file(target), "kept");

    // A 206 without Content-Range to an offset-4 request fails as an "other" error and leaves the
    // file unchanged.
    const auto wrong_part = qv::http::download(get("/file-bad-range"), target, 4);
    EXPECT_FALSE(wrong_part.ok);
    EXPECT_EQ(wrong_part.error, ErrorKind::other);
    EXPECT_EQ(qv::test::read_file(target), "kept");

    auto request = get("/file");
    // The cancel check always answers true, so the transfer aborts and the existing file is kept.
    request.cancelled = [] { return true; };
    const auto cancelled = qv::http::download(request, target, 4);
    EXPECT_EQ(cancelled.error, ErrorKind::aborted);
    EXPECT_EQ(qv::test::read_file(target), "kept");
}


// The peer check sees every connection's address; a refusal opens no socket and reads as a connect error.
TEST_F(HttpTest, PeerCheckRefusesAddressesBeforeConnecting) {
    std::vector<std::string> seen;
    auto request = get("/status/200");
    // Refuses every peer while recording each address and port it was asked about.
    request.allow_peer = [&](const std::string& address, int port) {
        seen.push_back(address + ":" + std::to_string(port));
        return false;
    };
    const auto refused = qv::http::perform(request);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.connected);
    EXPECT_EQ(refused.error, ErrorKind::connect);
    EXPECT_NE(refused.message.find("127.0.0.1"), std::string::npos) << refused.message;
    // Exactly one check, with the loopback address and the fake server's port.
    EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1:" + std::to_string(fake_.port())});

    request.allow_peer = [](const std::string&, int) { return true; };
    const auto allowed = qv::http::perform(request);
    EXPECT_TRUE(allowed.ok) << allowed.message;
    EXPECT_TRUE(allowed.connected);
}

// A body sink gets the decoded pieces with the status; stopping keeps status and headers.
TEST_F(HttpTest, BodySinkReceivesPiecesAndCanStop) {
    auto request = get("/text");
    request.decode_content = true;
    std::string received;
    long status_seen = 0;
    // Returns false once 100,000 bytes have arrived, which stops the transfer; pieces given to the
    // sink are not kept in the result body.
    request.on_body = [&](long status, std::string_view piece) {
        status_seen = status;
        received.append(piece);
        return received.size() < 100'000;
    };
    const auto stopped = qv::http::perform(request);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, ErrorKind::aborted);
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(status_seen, 200);
    EXPECT_EQ(stopped.header("content-type"), "text/plain");
    EXPECT_TRUE(stopped.body.empty());
    EXPECT_GE(received.size(), 100'000u);
    // Fewer than 1 MiB received shows the stop took effect before the end of the body.
    EXPECT_LT(received.size(), std::size_t{1} << 20);
    EXPECT_EQ(received, std::string(received.size(), 'a'));

    received.clear();
    // A sink that always returns true receives the whole decoded 1 MiB.
    request.on_body = [&](long, std::string_view piece) {
        received.append(piece);
        return true;
    };
    const auto whole = qv::http::perform(request);
    EXPECT_TRUE(whole.ok) << whole.message;
    EXPECT_EQ(received, std::string(1 << 20, 'a'));
}

}  // namespace

namespace {

// Proxy credentials travel as Basic, both parts or nothing; NO_PROXY never routes around a given proxy.
TEST_F(HttpTest, ProxyCredentialsAndNoProxy) {
    struct Case {
        std::string user, password, header;
    };
    // The password's ':', '@' and '/' go into the Base64 of "user:password" as they are; a case
    // with only one part set expects no header.
    const Case cases[] = {
        {"ali", "p:@/w", "Basic " + qv::crypto::base64_encode("ali:p:@/w")},
        {"ali", "", ""},
        {"", "gizli", ""},
    };
    // The old value is copied now because setenv may replace the string getenv returned.
    const char* previous = std::getenv("NO_PROXY");
    const std::string kept = previous ? previous : "";
    ::setenv("NO_PROXY", "*", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + "/" + c.password);
        // A fresh proxy per case, so each records only that case's single request.
        qv::fakes::FakeHttpProxy proxy;
        qv::http::Request request;
        request.url = fake_.url("/status/204");
        request.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
        request.proxy_username = c.user;
        request.proxy_password = c.password;
        const auto result = qv::http::perform(request);
        EXPECT_EQ(result.status, 204);
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_EQ(proxy.requests()[0].header("proxy-authorization"), c.header);
    }
    // Puts NO_PROXY back as it was, unsetting it when it was absent.
    if (previous) {
        ::setenv("NO_PROXY", kept.c_str(), 1);
    } else {
        ::unsetenv("NO_PROXY");
    }
}

}  // namespace
