/*
 * Tests the pure helpers of export error handling. friendly_error turns a captured exception into
 * a user message, export_all_paths builds the xlsx, xml and pdf targets without touching the disk,
 * and export_all_failed picks the failed formats out of export_all results.
 */
#include "app/export_manager/export_errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace qv::export_manager {
namespace {

// Cases in order: an ExportTargetError text passes unchanged; permission errors map to the
// locked-file text; ENOSPC in either category maps to the full-disk text; other errors give their
// what(); ExportCancelled, a non-exception and a null pointer give fixed texts.
TEST(ExportErrors, FriendlyErrorPicksTheFirstRuleThatFits) {
    const std::string locked = "Dosya başka bir programda (ör. Excel) açık. Kapatıp tekrar deneyin.";
    const std::string full = "Diskte yeterli boş alan yok. Yer açıp tekrar deneyin.";
    struct Case {
        std::exception_ptr error;
        std::string want;
    };
    const Case cases[] = {
        {std::make_exception_ptr(ExportTargetError("Dosya salt okunur. Başka bir ad ya da klasör seçin.")),
         "Dosya salt okunur. Başka bir ad ya da klasör seçin."},
        {std::make_exception_ptr(std::filesystem::filesystem_error(
             "rename", std::make_error_code(std::errc::permission_denied))),
         locked},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_not_permitted))),
         locked},
        {std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write")), full},
        {std::make_exception_ptr(std::system_error(ENOSPC, std::system_category(), "write")), full},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error), "bad sector")),
         std::system_error(std::make_error_code(std::errc::io_error), "bad sector").what()},
        {std::make_exception_ptr(std::runtime_error("kaputt")), "kaputt"},
        {std::make_exception_ptr(ExportCancelled()), "export cancelled"},
        {std::make_exception_ptr(42), "unknown error"},
        {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(friendly_error(c.error), c.want);
}

// The extension is appended to the whole stem, so the dot in "liste 2024.v1" survives, and the
// folder is not created.
TEST(ExportErrors, ExportAllPathsAreOrderedAndTouchNothing) {
    const auto paths = export_all_paths("/no/such/dir", "liste 2024.v1");
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], std::make_pair(std::string("xlsx"), std::filesystem::path("/no/such/dir/liste 2024.v1.xlsx")));
    EXPECT_EQ(paths[1], std::make_pair(std::string("xml"), std::filesystem::path("/no/such/dir/liste 2024.v1.xml")));
    EXPECT_EQ(paths[2], std::make_pair(std::string("pdf"), std::filesystem::path("/no/such/dir/liste 2024.v1.pdf")));
    EXPECT_FALSE(std::filesystem::exists("/no/such/dir"));
    EXPECT_EQ(export_all_paths("/d", "İşletmeler")[1].second.filename().string(), "İşletmeler.xml");
}

// Only values starting with "HATA: " (with the blank) count as failures, and a single prefix is
// stripped. "HATA:no blank" passes as a path, and "HATA: " gives an empty message.
TEST(ExportErrors, ExportAllFailedKeepsOrderAndDropsThePrefix) {
    struct Case {
        FormatMap results;
        FormatMap want;
    };
    const Case cases[] = {
        {{}, {}},
        {{{"xlsx", "/d/a.xlsx"}, {"xml", "/d/a.xml"}}, {}},
        {{{"pdf", "HATA: disk"}, {"xlsx", "/d/a.xlsx"}, {"xml", "HATA: HATA: twice"}},
         {{"pdf", "disk"}, {"xml", "HATA: twice"}}},
        {{{"xml", "HATA:no blank"}, {"pdf", "HATA: "}}, {{"pdf", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(export_all_failed(c.results), c.want);
}

}  // namespace
}  // namespace qv::export_manager
