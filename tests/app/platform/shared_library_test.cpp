#include "app/platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "qv_test_paths.h"
#include "tessavo/tessavo_api.h"

namespace {

TEST(SharedLibrary, ItsCodeStaysCallableAfterTheLastHandleGoes) {
    // A worker thread may still be inside a loaded library when its owner lets go of it, as at exit.
    using Entry = const QvTessavoApi* (*)(std::uint32_t);
    Entry entry = nullptr;
    {
        const qv::platform::SharedLibrary library(QV_TESSAVO_LIBRARY);
        entry = reinterpret_cast<Entry>(library.symbol(QV_TESSAVO_ENTRY));
        ASSERT_NE(entry, nullptr);
    }
    const QvTessavoApi* api = entry(QV_TESSAVO_ABI);  // faults when the code was unmapped
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->abi_version, QV_TESSAVO_ABI);
}

}  // namespace
