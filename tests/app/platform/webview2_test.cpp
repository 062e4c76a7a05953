#include "app/platform/webview2.h"

#include <gtest/gtest.h>

#include "app/common/fileio.h"
#include "app/common/paths.h"
#include "support/temp_dir.h"

namespace qv::platform::webview2 {
namespace {

TEST(WebView2, BootstrapperMustBeARealFile) {
    qv::test::TempDir dir;
    EXPECT_FALSE(bootstrapper_in(dir.path()));
    qv::test::write_file(dir / "MicrosoftEdgeWebview2Setup.exe", std::string(100'000, 'x'));
    EXPECT_FALSE(bootstrapper_in(dir.path()));
    qv::test::write_file(dir / "MicrosoftEdgeWebview2Setup.exe", std::string(100'001, 'x'));
    EXPECT_EQ(bootstrapper_in(dir.path()), dir / "MicrosoftEdgeWebview2Setup.exe");
}

TEST(WebView2, WithoutABootstrapperTheRunSaysSo) {
    SystemService service;
    EXPECT_FALSE(service.bootstrapper_path());
    const auto result = service.run_bootstrapper();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.detail, "bootstrapper_missing");
}

TEST(WebView2, DiagLineCarriesTagTimeAndText) {
    SystemService().log_diag("shell: globe çıkış kodu 4");
    const auto text = qv::fileio::read_file(qv::paths::error_log());
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("[WEBVIEW2] ")) << *text;
    EXPECT_TRUE(text->ends_with(" shell: globe çıkış kodu 4\n")) << *text;
    EXPECT_EQ(text->size(), std::string("[WEBVIEW2] 2025-01-01 00:00:00 shell: globe çıkış kodu 4\n").size());
}

}  // namespace
}  // namespace qv::platform::webview2
