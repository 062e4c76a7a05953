/*
 * Checks engine_file_ok against files made of a leading signature padded with zero bytes to a set
 * size. A file passes only when it starts with executable_signature() and is larger than 1,000,000
 * bytes; a missing path and a folder fail.
 */
#include "app/platform/engine_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tests/app/support/standin_engine.h"

namespace qv::platform {
namespace {

TEST(EngineFile, AcceptsOnlyLargeFilesWithThisPlatformsSignature) {
    qv::test::TempDir dir;
    const std::string sig(executable_signature());
    struct Case {
        const char* name;
        std::string head;
        std::size_t size;
        bool ok;
    };
    const Case cases[] = {
        {"exactly the limit", sig, 1'000'000, false},
        {"one byte more", sig, 1'000'001, true},
        {"other bytes", "#!/b", 2'000'000, false},
        {"windows build here", "MZ", 2'000'000, sig == "MZ"},
        {"small", sig, 4'096, false},
        {"empty", "", 0, false},
    };
    for (const auto& c : cases) {
        std::string bytes = c.head;
        // resize pads the signature with zero bytes up to the size; for the empty row nothing is
        // written.
        bytes.resize(c.size, '\0');
        auto path = dir / c.name;
        qv::test::write_file(path, bytes);
        EXPECT_EQ(engine_file_ok(path), c.ok) << c.name;
    }
    EXPECT_FALSE(engine_file_ok(dir / "missing"));
    EXPECT_FALSE(engine_file_ok(dir.path()));
}

TEST(EngineFile, BothStandInBuildsPass) {
    EXPECT_TRUE(engine_file_ok(qv::test::standin_engine()));
    EXPECT_TRUE(engine_file_ok(qv::test::standin_fallback_engine()));
}

}  // namespace
}  // namespace qv::platform
