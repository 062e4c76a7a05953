#include "app/platform/webview2.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "app/common/fileio.h"
#include "app/common/paths.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/schema.h"
#include "support/temp_dir.h"

namespace qv::platform::webview2 {
namespace {

namespace fs = std::filesystem;

// Looks up a version key by its index, 0 to 2, in the order the keys are read.
const RegistryKey& key(int i) { return version_keys()[static_cast<std::size_t>(i)]; }

TEST(WebView2Registry, KeysAreReadInTheirOrderWithTheExactPaths) {
    EXPECT_EQ(key(0).hive, Hive::local_machine);
    EXPECT_EQ(key(0).path,
              R"(SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})");
    EXPECT_EQ(key(1).hive, Hive::local_machine);
    EXPECT_EQ(key(1).path, R"(SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})");
    EXPECT_EQ(key(2).hive, Hive::current_user);
    EXPECT_EQ(key(2).path, key(1).path);
}

TEST(WebView2Registry, FirstUsableVersionWins) {
    struct Case {
        const char* name;
        std::map<int, std::string> pv;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"placeholder then the per-user version", {{0, "0.0.0.0"}, {2, "120.0.2210.91"}}, "120.0.2210.91"},
        {"blanks around count, trimmed", {{1, "  119.0.1 \t"}}, "119.0.1"},
        {"only blanks is missing", {{0, "   "}, {1, ""}}, std::nullopt},
        {"the first key before the others", {{0, "1.0"}, {1, "2.0"}, {2, "3.0"}}, "1.0"},
        {"placeholder with blanks is still empty", {{0, " 0.0.0.0 "}}, std::nullopt},
    };
    for (const Case& c : cases) {
        MapRegistry registry;
        for (const auto& [i, value] : c.pv) registry.pv[key(i)] = value;
        EXPECT_EQ(installed_version(registry), c.want) << c.name;
        EXPECT_EQ(is_installed(registry), c.want.has_value()) << c.name;
    }
}

TEST(WebView2Registry, HereTheEngineLibraryVersionStandsForTheRuntime) {
    // The machine's engine library (the build needs it).
    const auto version = installed_version();
    ASSERT_TRUE(version);
    // With no override, the version comes from the engine library found on the machine, here a 6.x
    // build.
    EXPECT_TRUE(version->starts_with("6.")) << *version;

    test::TempDir empty;
    ::setenv("QV_WEBENGINE_LIBDIR", empty.path().c_str(), 1);
    EXPECT_FALSE(installed_version());
    // A link to a versioned file gives that version.
    test::write_file(empty / "libQt6WebEngineCore.so.6.9.1", "x");
    // The unversioned name links to the versioned file, and the version is read from the target's
    // name: 6.9.1.
    fs::create_symlink("libQt6WebEngineCore.so.6.9.1", empty / "libQt6WebEngineCore.so.6");
    EXPECT_EQ(installed_version(), "6.9.1");
    ::unsetenv("QV_WEBENGINE_LIBDIR");
}

TEST(WebView2, BootstrapperMustBeARealFile) {
    // Only a file over 100,000 bytes counts: files of 50,000 bytes and of exactly 100,000 bytes
    // are rejected, and one of 100,001 bytes is accepted.
    test::TempDir dir;
    EXPECT_FALSE(bootstrapper_in(dir.path()));
    test::write_file(dir / "MicrosoftEdgeWebview2Setup.exe", std::string(50'000, 'x'));
    EXPECT_FALSE(bootstrapper_in(dir.path()));
    test::write_file(dir / "MicrosoftEdgeWebview2Setup.exe", std::string(100'000, 'x'));
    EXPECT_FALSE(bootstrapper_in(dir.path()));
    test::write_file(dir / "MicrosoftEdgeWebview2Setup.exe", std::string(100'001, 'x'));
    EXPECT_EQ(bootstrapper_in(dir.path()), dir / "MicrosoftEdgeWebview2Setup.exe");
}

class Bootstrapper : public ::testing::Test {
protected:
    // A stand-in bootstrapper: a shell script that records its arguments.
    fs::path script(const std::string& body, bool executable = true) {
        const fs::path file = dir / "MicrosoftEdgeWebview2Setup.exe";
        test::write_file(file, "#!/bin/sh\necho \"$@\" > '" + (dir / "args").string() + "'\n" + body + "\n");
        ::chmod(file.c_str(), executable ? 0755 : 0644);
        return file;
    }
    test::TempDir dir;
    MapRegistry registry;
};

TEST_F(Bootstrapper, MissingFile) {
    const auto result = run_bootstrapper(std::nullopt, registry);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.detail, "bootstrapper_missing");
}

TEST_F(Bootstrapper, ExitZeroWithoutAVersionIsAFailure) {
    const auto result = run_bootstrapper(script("exit 0"), registry);
    EXPECT_FALSE(result.ok);
    // Exit code 0 alone is not success, because a version must show up in the registry afterwards.
    // The recorded arguments show the silent install flags were passed.
    EXPECT_EQ(result.detail, "rc=0 (kurulum sonrası pv yok)");
    EXPECT_EQ(test::read_file(dir / "args"), "/silent /install\n");
}

TEST_F(Bootstrapper, VersionAfterwardsIsSuccessWhateverTheCode) {
    // Index 2 is the per-user key, and a version there after the run makes the result ok despite
    // exit code 3.
    registry.pv[key(2)] = "120.0.1";
    const auto result = run_bootstrapper(script("exit 3"), registry);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.detail, "rc=3 pv=120.0.1");
}

TEST_F(Bootstrapper, TimeOutStopsIt) {
    // A 300 ms limit on a 30 s sleep ends the run with the detail "timeout".
    const auto result = run_bootstrapper(script("sleep 30"), registry, std::chrono::milliseconds(300));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.detail, "timeout");
}

TEST_F(Bootstrapper, CannotStart) {
    const auto result = run_bootstrapper(script("exit 0", false), registry);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.detail.starts_with("error: ")) << result.detail;
    // The detail must carry a message after the seven-character "error: " prefix.
    EXPECT_GT(result.detail.size(), 7u);
}

TEST(WebView2, NoBootstrapperShippedHere) {
    SystemService service;
    // On this platform the service finds no bootstrapper, so running it fails the same way as a
    // missing file.
    EXPECT_FALSE(service.bootstrapper_path());
    const auto result = service.run_bootstrapper();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.detail, "bootstrapper_missing");
}

TEST(WebView2, DiagLineStandsAfterAnEmptyLine) {
    log_diag("shell: globe çıkış kodu 4");
    log_diag("komuta: WebView2 yok (pv boş) → çıkış 4");
    const auto text = fileio::read_file(paths::error_log());
    ASSERT_TRUE(text);
    // The literal timestamp only fixes the length the real one must have; its digits are never
    // compared. Each entry starts with a newline and the tag.
    const std::string one = "\n[WEBVIEW2] 2025-01-01 00:00:00 shell: globe çıkış kodu 4\n";
    const std::string two = "\n[WEBVIEW2] 2025-01-01 00:00:00 komuta: WebView2 yok (pv boş) → çıkış 4\n";
    ASSERT_EQ(text->size(), one.size() + two.size()) << *text;
    EXPECT_TRUE(text->starts_with("\n[WEBVIEW2] 20")) << *text;
    EXPECT_TRUE(text->substr(0, one.size()).ends_with(" shell: globe çıkış kodu 4\n"));
    EXPECT_EQ(text->substr(one.size(), 12), "\n[WEBVIEW2] ");
    EXPECT_TRUE(text->ends_with(" komuta: WebView2 yok (pv boş) → çıkış 4\n"));
}

TEST(WebView2, DiagLineIntoAnUnwritableFolderIsDropped) {
    // A file where the per-user folder belongs.
    test::write_file(paths::qv_appdata(), "not a folder");
    log_diag("lost");
    EXPECT_EQ(test::read_file(paths::qv_appdata()), "not a folder");
}

TEST(WebView2, DownloadPageIsASetting) {
    // With no setting stored, the built-in page is used; a value of only blanks counts as unset,
    // and SystemService reads the same setting.
    db_manager::init_db();
    EXPECT_EQ(download_page(), DOWNLOAD_PAGE);
    ASSERT_TRUE(db_manager::set_setting(DOWNLOAD_PAGE_SETTING, "http://127.0.0.1:9/webview2"));
    EXPECT_EQ(SystemService().download_page(), "http://127.0.0.1:9/webview2");
    ASSERT_TRUE(db_manager::set_setting(DOWNLOAD_PAGE_SETTING, "  "));
    EXPECT_EQ(download_page(), DOWNLOAD_PAGE);
}

}  // namespace
}  // namespace qv::platform::webview2
