/*
 * Checks the small text helpers. They read a JSON member or value as display text, turn a stored
 * exception into a message with a fallback, and convert between UTF-8 std::string and QString
 * without losing non-ASCII letters.
 */
#include "app_qt/core/qtext.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(QText, TextOfValueAndMember) {
    struct Case {
        const char* label;
        Json record;
        const char* key;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"string as it is", {{"a", "x y"}}, "a", "x y"},
        {"null is empty", {{"a", nullptr}}, "a", ""},
        {"missing is empty", {{"a", 1}}, "b", ""},
        {"not an object is empty", Json::array({1, 2}), "a", ""},
        {"integer printed", {{"a", 905551112233}}, "a", "905551112233"},
        {"boolean printed", {{"a", true}}, "a", "True"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(c.record, c.key), c.want) << c.label;
        // The single-argument form is tried only where the key exists, because a missing key or a
        // non-object record has no value to pass; both forms must then give the same text.
        if (c.record.is_object() && c.record.contains(c.key)) {
            EXPECT_EQ(text_of(c.record[c.key]), c.want) << c.label;
        }
    }
}

TEST(QText, WhatOfFailures) {
    EXPECT_EQ(what_of(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
    EXPECT_EQ(what_of(std::make_exception_ptr(42)), "unknown failure");
    EXPECT_EQ(what_of(std::make_exception_ptr(42), "?"), "?");
    EXPECT_EQ(what_of(nullptr, "?"), "?");  // no failure at all: the fallback, never a crash
}

TEST(QText, ConversionsKeepUtf8) {
    const std::string turkish = "Çalışıyor ğüşıöç";
    EXPECT_EQ(S(Q(turkish)), turkish);
    EXPECT_EQ(T(turkish), Q(turkish));
    EXPECT_EQ(slist(QStringList{Q(turkish), QString()}), (std::vector<std::string>{turkish, ""}));
}

}  // namespace
}  // namespace qv
