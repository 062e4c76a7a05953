/*
 * Covers version handling: parsing version text into numbers, comparing versions, building vendor
 * addresses, choosing the probe host from a setting, and accepting web addresses. It also covers
 * reading version replies and fetching them from fake servers, where a reply's kind tells ok from
 * refused, non-object or failed.
 */
#include "app/startup/version.h"

#include <gtest/gtest.h>

#include "app/common/paths.h"
#include "app/db_manager/db_manager.h"
#include "fakes/fake_vendor_version.h"
#include "fakes/loopback_server.h"

namespace qv::startup {
namespace {

using V = std::vector<long long>;

TEST(VersionText, ReadsNumbersAndDropsTrailingZeros) {
    // vt trims spaces and any leading v or V, even repeated, then splits on dots. It drops
    // trailing zeros but keeps one part, so "0.0" gives {0}. Any empty or non-numeric part makes
    // the whole result empty.
    const std::pair<const char*, V> cases[] = {
        {"7.0.4", {7, 0, 4}},   {"v7.0.4.0", {7, 0, 4}}, {" V7.1.0 ", {7, 1}}, {"vv7.2", {7, 2}},
        {"7.0.0", {7}},         {"0.0", {0}},            {"7", {7}},          {"7.a", {}},
        {"", {}},               {"7..1", {}},            {"7.1-beta", {}},    {"v", {}},
        {"10.0.12", {10, 0, 12}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(vt(text), expected) << text;
}

TEST(VersionText, NewerOnlyWhenAboveAfterNormalising) {
    struct Case {
        const char* latest;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"7.1", "7.0.4", true},      {"7.0.5", "7.0.4", true},   {"7.0.4.0", "7.0.4", false},
        {"v7.0.4", "7.0.4", false},  {"7", "7.0.4", false},      {"7.0.4.1", "7.0.4", true},
        {"garbage", "7.0.4", false}, {"", "7.0.4", false},       {"  ", "1", false},
        {"7.0.10", "7.0.9", true},   {"8", "7.99.99", true},     {"7.1.0", "7.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST(VersionText, ShownVersionIsTheProgramsOwn) { EXPECT_EQ(app_version(), "7.0.4"); }

TEST(VendorAddress, BuildsTheEndpointFromTheHostSetting) {
    // A bare host gets https and the path; a given scheme is kept, with spaces and a trailing
    // slash trimmed. An empty host gives an empty address.
    EXPECT_EQ(vendor_url("vendor.example", VERSION_PATH), "https://vendor.example/yonetim/api/version_check.php");
    EXPECT_EQ(vendor_url(" http://127.0.0.1:8080/ ", VERSION_PATH),
              "http://127.0.0.1:8080/yonetim/api/version_check.php");
    EXPECT_EQ(vendor_url("", VERSION_PATH), "");
    EXPECT_EQ(vendor_base_url("vendor.example:444"), "https://vendor.example:444");
}

// Every connectivity probe asks the resolver this names.
TEST(ProbeHost, TheSettingNamesTheResolverElseTheDefault) {
    // init_db comes first so the setting can be written. The value is trimmed, and a blank value
    // falls back to the default.
    db_manager::init_db();
    EXPECT_EQ(probe_host(), paths::DEFAULT_PROBE_HOST);
    db_manager::set_setting(PROBE_HOST_SETTING, " 10.20.30.53 ");
    EXPECT_EQ(probe_host(), "10.20.30.53");
    db_manager::set_setting(PROBE_HOST_SETTING, "  ");
    EXPECT_EQ(probe_host(), paths::DEFAULT_PROBE_HOST);
}

// Only http or https, in any case, with a non-empty host and no spaces passes. Surrounding
// whitespace is trimmed first.
TEST(WebAddress, OnlyAbsoluteHttpAddressesPass) {
    const std::pair<const char*, bool> cases[] = {
        {"https://vendor.example/download", true},
        {"HTTP://vendor.example", true},
        {"http://user@vendor.example:8080/a?b#c", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://vendor.example/x", false},
        {"https://", false},
        {"https:///path", false},
        {"https://vendor.example/a b", false},
        {"https://vendor.example/\n", true},  // trimmed
        {"vendor.example/download", false},
        {"", false},
        {"https://user@/x", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(web_url(text).has_value(), ok) << text;
}

TEST(VersionReplyText, KindsAndFields) {
    using Kind = VersionReply::Kind;
    // Unparsable text is failed and JSON that is not an object is not_object. A false, zero or
    // missing success is refused, even when a version is present.
    EXPECT_EQ(read_version_reply("<html>").kind, Kind::failed);
    EXPECT_EQ(read_version_reply("[1, 2]").kind, Kind::not_object);
    EXPECT_EQ(read_version_reply("\"7.1\"").kind, Kind::not_object);
    EXPECT_EQ(read_version_reply(R"({"success": false, "latest_version": "9"})").kind, Kind::refused);
    EXPECT_EQ(read_version_reply(R"({"success": 0})").kind, Kind::refused);
    EXPECT_EQ(read_version_reply(R"({"latest_version": "9"})").kind, Kind::refused);

    auto reply = read_version_reply(
        R"({"success": "yes", "latest_version": " v7.1 ", "changelog": "Yeni: hız", "download_url": "https://v.example/d"})");
    EXPECT_EQ(reply.kind, Kind::ok);
    EXPECT_EQ(reply.latest, "v7.1");
    EXPECT_EQ(reply.changelog, "Yeni: hız");
    EXPECT_EQ(reply.download_url, "https://v.example/d");

    // A numeric version becomes text and a null changelog becomes empty. A non-web download
    // address is dropped, as is a missing one.
    reply = read_version_reply(R"({"success": true, "latest_version": 7.1, "changelog": null, "download_url": "javascript:x"})");
    EXPECT_EQ(reply.latest, "7.1");
    EXPECT_EQ(reply.changelog, "");
    EXPECT_FALSE(reply.download_url.has_value());
    EXPECT_FALSE(read_version_reply(R"({"success": true})").download_url.has_value());
}

TEST(VersionFetch, StatusCountsOnlyWhereAsked) {
    fakes::FakeVendorVersion vendor;
    // The fake answers with a valid body but status 500. Only require_ok_status turns that into
    // failed; by default the body is still read.
    vendor.reply(R"({"success": true, "latest_version": "7.2"})", 500);
    FetchOptions strict;
    strict.require_ok_status = true;
    EXPECT_EQ(fetch_version(vendor.version_url(), strict).kind, VersionReply::Kind::failed);
    const auto reply = fetch_version(vendor.version_url(), {});
    EXPECT_EQ(reply.kind, VersionReply::Kind::ok);
    EXPECT_EQ(reply.latest, "7.2");

    fakes::RefusedPort refused;
    // A refused connection is failed and carries error text, and an empty address is failed as
    // well.
    const auto failed = fetch_version(refused.url(std::string(VERSION_PATH)), {});
    EXPECT_EQ(failed.kind, VersionReply::Kind::failed);
    EXPECT_FALSE(failed.error.empty());
    EXPECT_EQ(fetch_version("", {}).kind, VersionReply::Kind::failed);
}

}  // namespace
}  // namespace qv::startup
