#include "app/komuta_merkezi/local_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/common/fileio.h"
#include "support/temp_dir.h"

namespace qv::komuta_merkezi {
namespace {

namespace fs = std::filesystem;

class LocalServerTest : public ::testing::Test {
protected:
    // secret.txt lies beside assets, outside the served folder, so any response containing
    // "outside" would mean the folder was escaped.
    void SetUp() override {
        test::write_file(globe / "globe.html", "<html>globe</html>");
        test::write_file(globe / "cesium" / "Cesium.js", std::string(200'000, 'x'));
        test::write_file(globe / "cesium" / "tiles" / "0.jpg", "jpg");
        test::write_file(dir / "secret.txt", "outside");
        test::write_file(dir / "assets" / "logo-white.png", "logo");
    }

    // Logo candidates in order: the ui copy is preferred when it exists, otherwise the assets
    // copy.
    ServerFiles files() const { return {globe, {dir / "ui" / "logo-white.png", dir / "assets" / "logo-white.png"}}; }

    // Sends the target as written (no client-side normalising of the path).
    httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", server->port());
        return client.Get(target, headers);
    }

    test::TempDir dir;
    fs::path globe = dir / "assets" / "globe";
    Log log{dir / "komuta_debug.log", false};
    // Built but not started; each test calls start itself, and port is read only afterwards.
    std::unique_ptr<LocalServer> server = std::make_unique<LocalServer>(files(), log);
};

// start returns the page URL and logs it. A path with an empty segment and "." is not normalised
// onto the tile and gives 404.
TEST_F(LocalServerTest, ServesThePageAndItsFilesWithTheirTypes) {
    const std::string url = server->start();
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(server->port()) + "/globe.html");
    EXPECT_NE(fileio::read_file(log.file()).value_or("").find("] [INFO ] Local server: " + url + "\n"),
              std::string::npos);
    struct Case {
        const char* path;
        const char* type;
        const char* body;
    };
    for (const Case& c : {Case{"/globe.html", "text/html", "<html>globe</html>"},
                          Case{"/cesium/tiles/0.jpg", "image/jpeg", "jpg"},
                          Case{"/cesium//tiles/./0.jpg", nullptr, nullptr},
                          Case{"/logo-white.png", "image/png", "logo"}}) {
        const auto res = get(c.path);
        ASSERT_TRUE(res) << c.path;
        if (c.type == nullptr) {
            EXPECT_EQ(res->status, 404) << c.path;
            continue;
        }
        EXPECT_EQ(res->status, 200) << c.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
        EXPECT_EQ(res->body, c.body) << c.path;
    }
}

// Even when the client offers gzip, deflate and br, the script comes back unencoded with all
// 200,000 bytes.
TEST_F(LocalServerTest, LargeScriptsAreNeverCompressed) {
    server->start();
    const auto res = get("/cesium/Cesium.js", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_EQ(res->body.size(), 200'000u);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript");
}

// Dot segments in plain, percent-encoded or backslash form, a symlink pointing outside,
// directories, the root, a missing file and an embedded NUL all get 404, and no body contains the
// outside file's text.
TEST_F(LocalServerTest, NothingOutsideTheGlobeFolder) {
    fs::create_symlink(dir / "secret.txt", globe / "link.txt");
    fs::create_directories(globe / "folder");
    server->start();
    for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/cesium/..%2f..%2fsecret.txt",
                               "/..%5csecret.txt", "/link.txt", "/folder", "/folder/", "/", "/missing.js",
                               "/globe.html%00.js"}) {
        const auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 404) << target;
        EXPECT_EQ(res->body.find("outside"), std::string::npos) << target;
    }
}

// HEAD answers 200 with an empty body; POST and DELETE get 405.
TEST_F(LocalServerTest, OnlyGetAndHead) {
    server->start();
    httplib::Client client("127.0.0.1", server->port());
    const auto head = client.Head("/globe.html");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    const auto post = client.Post("/globe.html", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    const auto del = client.Delete("/globe.html");
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 405);
}

// The logo is read from the candidate's own place, and nothing is copied into the globe folder.
// With both candidates removed, the logo gives 404 while the page is still served.
TEST_F(LocalServerTest, LogoServedWhereItLiesNeverCopied) {
    test::write_file(dir / "ui" / "logo-white.png", "interface logo");
    server->start();
    const auto res = get("/logo-white.png");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "interface logo");
    EXPECT_FALSE(fs::exists(globe / "logo-white.png"));
    // Without any logo the server still serves the page.
    fs::remove(dir / "ui" / "logo-white.png");
    fs::remove(dir / "assets" / "logo-white.png");
    EXPECT_EQ(get("/logo-white.png")->status, 404);
    EXPECT_EQ(get("/globe.html")->status, 200);
}

// start throws before listening when globe.html is missing, with the folder path in the message;
// the never-started server is then destroyed.
TEST_F(LocalServerTest, MissingPageFailsBeforeListening) {
    fs::remove(globe / "globe.html");
    try {
        server->start();
        FAIL() << "started without globe.html";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Globe assets bulunamadı: " + globe.string());
    }
    server.reset();  // stopping a server that never ran returns at once
}

// After stop the port no longer answers; the 1 s connection timeout keeps the failed request
// short.
TEST_F(LocalServerTest, StopsAndJoins) {
    server->start();
    const int port = server->port();
    server->stop();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(1));
    EXPECT_FALSE(client.Get("/globe.html"));
}

}  // namespace
}  // namespace qv::komuta_merkezi
