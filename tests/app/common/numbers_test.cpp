/*
 * Checks digit grouping of 64-bit integers: group_dot and group_comma put '.' or ',' every three
 * digits from the right, and group_for_language picks the separator from a language code. The
 * cases cover zero, 999 and 1000, negatives, and the int64 minimum, whose magnitude no positive
 * int64 can hold.
 */
#include "app/common/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "app/common/i18n.h"

namespace qv::numbers {
namespace {

TEST(Numbers, GroupingByPlace) {
    struct Case {
        std::int64_t value;
        const char* dot;
        const char* comma;
        const char* english;
    };
    const Case cases[] = {
        {0, "0", "0", "0"},
        {999, "999", "999", "999"},
        {1000, "1.000", "1,000", "1,000"},
        {123456, "123.456", "123,456", "123,456"},
        {1234567, "1.234.567", "1,234,567", "1,234,567"},
        {-1234, "-1.234", "-1,234", "-1,234"},
        {std::numeric_limits<std::int64_t>::min(), "-9.223.372.036.854.775.808", "-9,223,372,036,854,775,808",
         "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(group_dot(c.value), c.dot);
        EXPECT_EQ(group_comma(c.value), c.comma);
        EXPECT_EQ(group_for_language(c.value, "en"), c.english);
        // Turkish, and an unknown language, group with ".".
        EXPECT_EQ(group_for_language(c.value, "tr"), c.dot);
        EXPECT_EQ(group_for_language(c.value, "tr_TR"), c.dot);
        EXPECT_EQ(group_for_language(c.value, ""), c.dot);
        EXPECT_EQ(group_for_language(c.value, "de"), c.comma);
    }
    // group_localized must follow whichever language i18n currently has active.
    EXPECT_EQ(group_localized(12345), group_for_language(12345, i18n::get_locale()));
}

}  // namespace
}  // namespace qv::numbers
