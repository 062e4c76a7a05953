/*
 * Tests the proxy checks in ProxyManager against fakes on loopback: a scripted SOCKS5 server, a
 * scripted HTTP proxy in front of two TLS endpoints and one plain endpoint, and a database of
 * stored proxies. The SOCKS5 tests compare each byte the server received and the exact result
 * text, while the HTTP tests check the order in which the endpoints were tried and which error
 * text wins. Further tests pin how a stored record becomes the browser bridge map and the display
 * text, and how endpoint hosts are read from the settings. HttpProxyTest builds its servers in
 * SetUp and hands every test a TestConfig aimed at them.
 */
#include "app/proxy_manager/proxy_manager.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/common/crypto.h"
#include "app/db_manager/campaigns.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/schema.h"
#include "fakes/fake_proxies.h"
#include "fakes/loopback_server.h"
#include "fakes/test_certificate.h"
#include "support/temp_dir.h"

namespace pm = qv::proxy_manager;
namespace db = qv::db_manager;
using pm::ProxyManager;
using pm::TestResult;
using qv::Json;
using qv::fakes::FakeHttpProxy;
using qv::fakes::FakeSocks5Server;
using qv::fakes::ProxyAnswer;
using qv::fakes::ProxyRequest;
using qv::fakes::Socks5Script;

namespace {

// Casts each int to char in order, so 0xFF becomes the single byte 0xFF and protocol bytes can be
// written as numbers.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// The expected success texts carry the port, so a match also proves that the message names the
// address that was tested.
std::string socks_ok(int port) { return "Basarili — SOCKS5 aktif (127.0.0.1:" + std::to_string(port) + ")"; }
std::string http_ok(int port) { return "Basarili — proxy aktif (127.0.0.1:" + std::to_string(port) + ")"; }

// ---- SOCKS5 ----

struct SocksCase {
    const char* name;
    // Replies the fake sends in order; the cases with an empty script succeed with method 00, so
    // the fake's default reply accepts no login.
    Socks5Script script;
    std::string username;
    std::string password;
    bool ok;
    std::string message;  // "" for the success text
    std::string sent;     // every byte the server received
};

TEST(Socks5Test, NegotiatesAsTheServerAsks) {
    // A SOCKS5 greeting is the version, a method count and the methods: {5,1,0} offers only 00,
    // and {5,2,0,2} also offers the login method 02.
    const std::string greeting_plain = bytes({5, 1, 0});
    const std::string greeting_login = bytes({5, 2, 0, 2});
    std::string umlauts;
    for (int i = 0; i < 150; ++i) umlauts += "ş";  // 300 bytes: the cut falls inside a character
    // The login request is a version byte 1, the user length, the user, the password length and
    // the password, so "ali"/"gizli" goes out as {1,3}"ali"{5}"gizli". The greeting offers login
    // whenever a user name is given, even one without a password.
    const SocksCase cases[] = {
        {"no login, method 00", {}, "", "", true, "", greeting_plain},
        {"login offered, server picks 00: credentials never sent", {}, "ali", "gizli", true, "", greeting_login},
        {"login accepted", {bytes({5, 2}), bytes({1, 0})}, "ali", "gizli", true, "",
         greeting_login + bytes({1, 3}) + "ali" + bytes({5}) + "gizli"},
        {"empty password: length 0", {bytes({5, 2}), bytes({1, 0})}, "ali", "", true, "",
         greeting_login + bytes({1, 3}) + "ali" + bytes({0})},
        {"long user name: first 255 bytes", {bytes({5, 2}), bytes({1, 0})}, umlauts, "p", true, "",
         greeting_login + bytes({1, 255}) + umlauts.substr(0, 255) + bytes({1}) + "p"},
        {"login refused", {bytes({5, 2}), bytes({1, 1})}, "ali", "yanlis", false, "Kimlik dogrulama reddedildi",
         greeting_login + bytes({1, 3}) + "ali" + bytes({6}) + "yanlis"},
        {"short login reply", {bytes({5, 2}), bytes({1})}, "ali", "x", false, "Kimlik dogrulama reddedildi",
         greeting_login + bytes({1, 3}) + "ali" + bytes({1}) + "x"},
        {"server wants a login, none given", {bytes({5, 2})}, "", "", false, "Sunucu kullanici/sifre istiyor",
         greeting_plain},
        {"no acceptable method", {bytes({5, 0xFF})}, "ali", "x", false, "Sunucu kimlik dogrulama kabul etmedi",
         greeting_login},
        {"single byte", {bytes({5})}, "", "", false, "SOCKS5 olmayan yanit (yanlis port?)", greeting_plain},
        {"version 4", {bytes({4, 0})}, "", "", false, "SOCKS5 olmayan yanit (yanlis port?)", greeting_plain},
        {"HTTP server on the port", {"HTTP/1.1 400 Bad Request\r\n\r\n"}, "", "", false,
         "SOCKS5 olmayan yanit (yanlis port?)", greeting_plain},
    };
    // Each case gets its own server, so received() holds only the bytes of this case's single
    // connection.
    for (const SocksCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSocks5Server server(c.script);
        const TestResult result = ProxyManager::test_socks5("127.0.0.1", server.port(), c.username, c.password);
        EXPECT_EQ(result.ok, c.ok);
        // On success only the port-built text is compared; on failure the case's text must match
        // exactly.
        EXPECT_EQ(result.message, c.ok ? socks_ok(server.port()) : c.message);
        EXPECT_EQ(server.received(), std::vector<std::string>{c.sent});
    }
}

TEST(Socks5Test, NetworkFailuresHaveTheirOwnTexts) {
    // The server sends nothing. The wait is cut to 200 ms, yet the text still says 10 seconds, so
    // it does not follow the limit passed in.
    FakeSocks5Server silent(Socks5Script{"", ""});
    EXPECT_EQ(ProxyManager::test_socks5("127.0.0.1", silent.port(), "", "", std::chrono::milliseconds(200)),
              (TestResult{false, "Zaman asimi (10 saniye)"}));

    // The refused-connection text names the host and port that were dialled.
    qv::fakes::RefusedPort refused;
    EXPECT_EQ(ProxyManager::test_socks5("127.0.0.1", refused.port(), "", ""),
              (TestResult{false, "Baglanti reddedildi (127.0.0.1:" + std::to_string(refused.port()) + ")"}));

    // A name that does not resolve is a network error (".invalid" never resolves).
    const TestResult unknown = ProxyManager::test_socks5("proxy.invalid", 1080, "", "");
    EXPECT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown.message.starts_with("Ag hatasi: ")) << unknown.message;

    // Bad input fails before any connection: an '@' in the host, an empty host, port 0, and 70000,
    // which lies above 65535 and fits only because the port is 64-bit.
    for (const auto& [host, port] : {std::pair<std::string, std::int64_t>{"127.0.0.1@evil", 1080},
                                     {"", 1080}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}}) {
        const TestResult bad = ProxyManager::test_socks5(host, port, "", "");
        EXPECT_FALSE(bad.ok);
        EXPECT_TRUE(bad.message.starts_with("Hata: gecersiz")) << bad.message;
    }
}

// ---- HTTP test ----

// Three endpoints on loopback: two HTTPS servers (a test authority's certificate) and one plain server,
// each answering the status the test sets; reached only through the proxy under test.
class HttpProxyTest : public testing::Test {
protected:
    // The handlers are registered before start(), and the CA is written to a file so that
    // test_http can check the test certificate. for_hosts takes the host:port of the first TLS
    // endpoint, the second and the plain one, and that is the order in which the endpoints are
    // tried.
    void SetUp() override {
        const auto pair = authority_.issue("IP:127.0.0.1,DNS:localhost");
        tls1_ = std::make_unique<qv::fakes::LoopbackServer>(pair.cert_pem, pair.key_pem);
        tls2_ = std::make_unique<qv::fakes::LoopbackServer>(pair.cert_pem, pair.key_pem);
        serve(*tls1_, "/", status1_);
        serve(*tls2_, "/ip", status2_);
        serve(plain_, "/ip", status3_);
        tls1_->start();
        tls2_->start();
        plain_.start();
        qv::test::write_file(dir_ / "ca.pem", authority_.ca_pem());
        config_ = pm::TestConfig::for_hosts("127.0.0.1:" + std::to_string(tls1_->port()),
                                            "127.0.0.1:" + std::to_string(tls2_->port()),
                                            "127.0.0.1:" + std::to_string(plain_.port()));
        config_.ca_file = (dir_ / "ca.pem").string();
        config_.limit = std::chrono::milliseconds(2000);
    }

    // The handler reads the status atomic at request time, so a test may change it after the
    // servers are running. It records headers under mutex_ because requests arrive on server
    // threads.
    void serve(qv::fakes::LoopbackServer& server, const std::string& path, std::atomic<int>& status) {
        server.server().Get(path, [this, &status](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            origin_headers_.push_back(request.headers);
            response.status = status;
            response.set_content("{\"ip\": \"127.0.0.1\"}", "application/json");
        });
    }

    std::vector<std::string> methods(const FakeHttpProxy& proxy) const {
        std::vector<std::string> out;
        for (const ProxyRequest& request : proxy.requests()) out.push_back(request.method + " " + request.target);
        return out;
    }
    std::string connect_target(const qv::fakes::LoopbackServer& server) const {
        return "CONNECT 127.0.0.1:" + std::to_string(server.port());
    }
    // The plain endpoint is reached by a GET with an absolute URL through the proxy, not by a
    // CONNECT tunnel.
    std::string get_target() const { return "GET http://127.0.0.1:" + std::to_string(plain_.port()) + "/ip"; }

    qv::test::TempDir dir_;
    qv::fakes::TestAuthority authority_;
    // All three start at 200; they are atomic because the test thread writes them while the server
    // threads read them.
    std::atomic<int> status1_{200}, status2_{200}, status3_{200};
    std::mutex mutex_;
    // Headers of every request that reached an endpoint; guarded by mutex_.
    std::vector<httplib::Headers> origin_headers_;
    // The servers last: they stop before what their handlers use goes.
    std::unique_ptr<qv::fakes::LoopbackServer> tls1_, tls2_;
    qv::fakes::LoopbackServer plain_;
    pm::TestConfig config_;
};

// With the first endpoint answering 200, one CONNECT is the only request, and empty credentials
// add no Proxy-Authorization header.
TEST_F(HttpProxyTest, TheFirstEndpointAnswering200EndsTheTest) {
    FakeHttpProxy proxy;
    const TestResult result = ProxyManager::test_http("127.0.0.1", proxy.port(), "", "", config_);
    EXPECT_EQ(result, (TestResult{true, http_ok(proxy.port())}));
    EXPECT_EQ(methods(proxy), std::vector<std::string>{connect_target(*tls1_)});
    const ProxyRequest request = proxy.requests().at(0);
    EXPECT_EQ(request.header("proxy-authorization"), "");
    // The endpoint sees our one header of our own.
    ASSERT_EQ(origin_headers_.size(), 1u);
    EXPECT_EQ(origin_headers_[0].find("User-Agent")->second, "Mozilla/5.0 (proxy-test)");
}

// Types are matched exactly. Upper case, "https", "socks4" and unknown words all take the HTTP
// path, which makes one request because the first endpoint answers 200; only "socks5" runs the
// SOCKS5 handshake.
TEST_F(HttpProxyTest, EveryTypeButSocks5RunsTheHttpTest) {
    for (const char* type : {"http", "https", "HTTP", "socks4", "gibberish"}) {
        SCOPED_TRACE(type);
        FakeHttpProxy proxy;
        EXPECT_EQ(ProxyManager::test_proxy(type, "127.0.0.1", proxy.port(), "", "", config_).message,
                  http_ok(proxy.port()));
        EXPECT_EQ(proxy.requests().size(), 1u);
    }
    FakeSocks5Server socks;
    EXPECT_EQ(ProxyManager::test_proxy("socks5", "127.0.0.1", socks.port(), "", "", config_).message,
              socks_ok(socks.port()));
}

// A proxy that wants a login refuses both tunnels; the plain endpoint's 407 names the login.
TEST_F(HttpProxyTest, AProxyDemandingALoginFailsWithTheLoginText) {
    // The proxy answers 407 to every request, so all three endpoints are tried in turn before the
    // result is chosen.
    FakeHttpProxy proxy([](const ProxyRequest&) { return ProxyAnswer{407, true}; });
    const TestResult result = ProxyManager::test_http("127.0.0.1", proxy.port(), "ali", "", config_);
    EXPECT_EQ(result, (TestResult{false, "Kimlik dogrulama hatasi (kullanici/sifre yanlis)"}));
    EXPECT_EQ(methods(proxy),
              (std::vector<std::string>{connect_target(*tls1_), connect_target(*tls2_), get_target()}));
    // A user name without a password sends no credentials at all.
    for (const ProxyRequest& request : proxy.requests()) EXPECT_EQ(request.header("proxy-authorization"), "");
}

TEST_F(HttpProxyTest, TheLastErrorOfThreeFailuresIsReported) {
    struct Case {
        const char* name;
        int status1, status2, status3;
        std::function<ProxyAnswer(const ProxyRequest&)> script;
        std::string message;  // "" : a failure text (checked by shape)
    };
    // CONNECT gets 403, while the GET gets the default answer, which in its case lets the plain
    // endpoint's 500 through.
    const auto refuse_tunnels = [](const ProxyRequest& r) {
        return r.method == "CONNECT" ? ProxyAnswer{403} : ProxyAnswer{};
    };
    // The first case traces the rule: 503 fails, 201 is not 200 and fails, then the 404 from the
    // last endpoint becomes the message. An empty message means the text is checked only by its
    // shape.
    const Case cases[] = {
        {"statuses", 503, 201, 404, nullptr, "Baglanti basarisiz: HTTP 404"},
        {"a success status other than 200 is no success", 500, 500, 204, nullptr, "Baglanti basarisiz: HTTP 204"},
        {"refused tunnels, plain endpoint 500", 200, 200, 500, refuse_tunnels, "Baglanti basarisiz: HTTP 500"},
        {"proxy closes without an answer", 200, 200, 200,
         [](const ProxyRequest&) { return ProxyAnswer{ProxyAnswer::CLOSE}; }, ""},
        {"proxy never answers", 200, 200, 200,
         [](const ProxyRequest&) { return ProxyAnswer{ProxyAnswer::SILENT}; }, "Baglanti basarisiz: Zaman asimi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Short only where the wait is the point: a loaded machine may take a while for a TLS handshake.
        config_.limit = c.script && c.message.ends_with("Zaman asimi") ? std::chrono::milliseconds(300)
                                                                       : std::chrono::milliseconds(5000);
        status1_ = c.status1;
        status2_ = c.status2;
        status3_ = c.status3;
        FakeHttpProxy proxy(c.script);
        const TestResult result = ProxyManager::test_http("127.0.0.1", proxy.port(), "", "", config_);
        EXPECT_FALSE(result.ok);
        // All three endpoints are tried exactly once even when every attempt fails.
        EXPECT_EQ(proxy.requests().size(), 3u);
        if (!c.message.empty()) {
            EXPECT_EQ(result.message, c.message);
        } else {
            // When the proxy closes without an answer, the reason is some short network text of at
            // most 60 bytes and never an HTTP status.
            const std::string prefix = "Baglanti basarisiz: ";
            ASSERT_TRUE(result.message.starts_with(prefix)) << result.message;
            const std::string reason = result.message.substr(prefix.size());
            EXPECT_FALSE(reason.empty());
            EXPECT_LE(reason.size(), 60u);
            EXPECT_FALSE(reason.starts_with("HTTP ")) << reason;
        }
    }
}

TEST_F(HttpProxyTest, ADeadProxyIsAFailureBelowHttp) {
    qv::fakes::RefusedPort refused;
    // A proxy that refuses connections still fails under the "Baglanti basarisiz: " prefix that
    // endpoint failures use, not the SOCKS5-style refused text.
    const TestResult result = ProxyManager::test_http("127.0.0.1", refused.port(), "", "", config_);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.starts_with("Baglanti basarisiz: ")) << result.message;
    // rfind(text, 0) == 0 is a starts-with check; a host with a space is refused as invalid before
    // any connection.
    EXPECT_EQ(ProxyManager::test_http("a b", 8080, "", "", config_).message.rfind("Hata: gecersiz", 0), 0u);
}

// Characters that mean something in a URL reach the proxy only inside the Basic header.
TEST_F(HttpProxyTest, CredentialsReachOnlyTheBasicHeader) {
    // Both tunnels fail with 503, so the plain GET also runs and all three requests show how the
    // credentials are sent.
    status1_ = 503;
    status2_ = 503;
    FakeHttpProxy proxy;
    // ':', '@' and '/' would change the meaning of a URL's user part, so they prove that the
    // password never goes into a URL.
    const std::string password = "p:@/w";
    const TestResult result = ProxyManager::test_http("127.0.0.1", proxy.port(), "ali", password, config_);
    EXPECT_EQ(result, (TestResult{true, http_ok(proxy.port())}));
    // The expected header is Basic with base64 of "user:password", for example
    // base64("ali:p:@/w").
    const std::string basic = "Basic " + qv::crypto::base64_encode("ali:" + password);
    const auto requests = proxy.requests();
    EXPECT_EQ(methods(proxy),
              (std::vector<std::string>{connect_target(*tls1_), connect_target(*tls2_), get_target()}));
    for (const ProxyRequest& request : requests) {
        EXPECT_EQ(request.header("proxy-authorization"), basic) << request.head;
        std::string rest = request.head;
        // After the header is cut out, neither the raw password nor its percent-encoded start
        // "p%3A" may appear anywhere else in the request head.
        rest.erase(rest.find("Proxy-Authorization: " + basic), ("Proxy-Authorization: " + basic).size());
        for (const std::string& leak : {password, std::string("p%3A")}) {
            EXPECT_EQ(rest.find(leak), std::string::npos) << leak << " in " << request.head;
        }
    }
}

// ---- formats ----

TEST(ProxyFormatTest, BridgeMapsAndDisplayTexts) {
    struct Case {
        Json record;
        std::string bridge;  // pyjson form of format_playwright_proxy
        std::string display;
    };
    // The cases show the rules: a string port "3128" is accepted, a missing proxy_type is treated
    // as http, a null password next to a user name becomes "", an empty user name drops both
    // credentials, and an empty or missing name leaves the display without the name and
    // parentheses.
    const Case cases[] = {
        {{{"name", "Ev"}, {"proxy_type", "http"}, {"host", "10.0.0.5"}, {"port", 8080}},
         R"({"server": "http://10.0.0.5:8080"})", "Ev (HTTP 10.0.0.5:8080)"},
        {{{"name", ""}, {"proxy_type", "socks5"}, {"host", "proxy.example-1.net"}, {"port", 1080},
          {"username", "ali"}, {"password", "p:@/w"}},
         R"({"server": "socks5://proxy.example-1.net:1080", "username": "ali", "password": "p:@/w"})",
         "SOCKS5 proxy.example-1.net:1080"},
        {{{"host", "h"}, {"port", "3128"}, {"username", "ali"}, {"password", nullptr}},
         R"({"server": "http://h:3128", "username": "ali", "password": ""})", "HTTP h:3128"},
        {{{"name", "Bos kullanici"}, {"proxy_type", "http"}, {"host", "h"}, {"port", 1}, {"username", ""},
          {"password", "yalniz"}},
         R"({"server": "http://h:1"})", "Bos kullanici (HTTP h:1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        // dumps gives the bridge map in the fixed key order server, username, password, with the
        // separators ", " and ": ".
        EXPECT_EQ(qv::pyjson::dumps(ProxyManager::format_playwright_proxy(c.record)), c.bridge);
        EXPECT_EQ(ProxyManager::format_display(c.record), c.display);
    }
}

TEST(ProxyFormatTest, RecordsThatCannotBeHandedOnAreRefused) {
    const Json good = {{"proxy_type", "http"}, {"host", "10.0.0.5"}, {"port", 8080}};
    // "https", "socks4" and upper-case "HTTP" are refused. A host that is empty or holds '@', '/',
    // ':', a space or a newline is refused, and so is a port outside 1..65535, a non-numeric
    // string or null.
    const std::vector<std::pair<std::string, Json>> changes = {
        {"proxy_type", "https"}, {"proxy_type", "socks4"}, {"proxy_type", "HTTP"},
        {"host", ""},  {"host", "a@b"}, {"host", "h/x"}, {"host", "::1"}, {"host", "h x"}, {"host", "h\nx"},
        {"port", 0},     {"port", 65536}, {"port", -1},    {"port", "80a"}, {"port", nullptr},
    };
    for (const auto& [key, value] : changes) {
        Json record = good;
        // Each change is applied to a fresh copy of the good record, so exactly one field is bad
        // per check.
        record[key] = value;
        SCOPED_TRACE(record.dump());
        EXPECT_THROW(ProxyManager::format_playwright_proxy(record), pm::ProxyFormatError);
    }
    Json missing_port = good;
    missing_port.erase("port");
    EXPECT_THROW(ProxyManager::format_playwright_proxy(missing_port), pm::ProxyFormatError);
    EXPECT_NO_THROW(ProxyManager::format_playwright_proxy(good));
}

// ---- stored proxies and settings ----

class StoredProxyTest : public testing::Test {
protected:
    void SetUp() override { db::init_db(true); }
};

TEST_F(StoredProxyTest, TheOutcomeIsWrittenOnTheRow) {
    // This server picks login method 02 and then accepts the login.
    FakeSocks5Server socks(Socks5Script{bytes({5, 2}), bytes({1, 0})});
    qv::fakes::RefusedPort refused;
    const auto good = db::create_proxy("iyi", "socks5", "127.0.0.1", socks.port(), "ali", "gizli");
    const auto bad = db::create_proxy("kotu", "socks5", "127.0.0.1", refused.port());
    const auto untouched = db::create_proxy("dokunulmaz", "http", "127.0.0.1", 9);

    EXPECT_EQ(ProxyManager::test_and_update(good).message, socks_ok(socks.port()));
    EXPECT_FALSE(ProxyManager::test_and_update(bad).ok);
    // The stored password went out decrypted.
    EXPECT_EQ(socks.received().at(0).substr(4), bytes({1, 3}) + "ali" + bytes({5}) + "gizli");

    EXPECT_EQ(db::get_proxy(good)->at("status"), "active");
    EXPECT_EQ(db::get_proxy(bad)->at("status"), "failed");
    // Only the length of the last_tested text is checked, not its value.
    EXPECT_EQ(db::get_proxy(good)->at("last_tested").get<std::string>().size(), 19u);

    db::delete_proxy(good);
    // A deleted id gives the not-found text, and the two rows that remain are left as they were;
    // test_and_update changes only the row it tests.
    EXPECT_EQ(ProxyManager::test_and_update(good), (TestResult{false, "Proxy bulunamadi"}));
    EXPECT_EQ(db::get_all_proxies().size(), 2u);
    EXPECT_EQ(db::get_proxy(untouched)->at("status"), "untested");
}

TEST_F(StoredProxyTest, EndpointHostsComeFromTheSettings) {
    const std::array<std::string, 3> defaults = {"https://api.ipify.org/?format=json", "https://ifconfig.me/ip",
                                                 "http://httpbin.org/ip"};
    // With no settings stored, the three slots use these defaults.
    EXPECT_EQ(pm::TestConfig::from_settings().urls, defaults);
    ASSERT_TRUE(db::set_setting(pm::HTTPS_HOST_1_SETTING, "127.0.0.1:4431"));
    ASSERT_TRUE(db::set_setting(pm::HTTPS_HOST_2_SETTING, " echo.test/ "));
    ASSERT_TRUE(db::set_setting(pm::HTTP_HOST_SETTING, ""));
    const std::array<std::string, 3> set = {"https://127.0.0.1:4431/?format=json", "https://echo.test/ip",
                                            "http://httpbin.org/ip"};
    EXPECT_EQ(pm::TestConfig::from_settings().urls, set);
}

}  // namespace
