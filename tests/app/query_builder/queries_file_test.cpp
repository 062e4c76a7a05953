/*
 * Checks that write_queries_file writes each query on its own line ended by CR LF, in UTF-8 with
 * no byte-order mark, and replaces whatever the file held before. It also checks that file-system
 * failures reach the caller as std::system_error.
 */
#include "app/query_builder/queries_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qv::query_builder {
namespace {

TEST(QueriesFile, OneQueryPerCrLfLineInUtf8WithoutBom) {
    qv::test::TempDir dir;
    auto path = dir / "pelx_queries_x.txt";
    // The file starts with longer content, so any leftover bytes after a shorter write would make
    // the exact byte comparison fail. This shows the write truncates.
    qv::test::write_file(path, "an older and much longer content\n");
    struct Case {
        std::vector<std::string> queries;
        std::string bytes;
    };
    const Case cases[] = {
        {{"eczane Selçuklu Konya", "kuaför İstanbul"}, "eczane Selçuklu Konya\r\nkuaför İstanbul\r\n"},
        {{"x"}, "x\r\n"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        write_queries_file(c.queries, path);
        EXPECT_EQ(qv::test::read_file(path), c.bytes);
    }
}

TEST(QueriesFile, FileErrorsReachTheCaller) {
    qv::test::TempDir dir;
    EXPECT_THROW(write_queries_file({"a"}, dir / "no such folder" / "q.txt"), std::system_error);
    // A path that names an existing directory must fail too, not just a path whose parent folder
    // does not exist.
    EXPECT_THROW(write_queries_file({"a"}, dir.path()), std::system_error);
}

}  // namespace
}  // namespace qv::query_builder
