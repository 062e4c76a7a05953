/*
 * Tests ExportOptions and TemplateStore: conversion of options to and from a JSON map, tolerant
 * reading of malformed maps, PDF column limits, and storage of named templates and last-used
 * options. MemorySettings keeps settings in a map and gives TemplateStore a reader and writer pair
 * through SettingsAccess, so tests can inspect the stored JSON text and make every write fail. The
 * last test uses the default store on the database settings table after init_db.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/common/fileio.h"
#include "app/custom_export/options.h"
#include "app/db_manager/db_manager.h"
#include "support/temp_dir.h"

namespace ce = qv::custom_export;
using qv::Json;
using Strings = std::vector<std::string>;

namespace {

// Settings in memory, with a switch that makes every write fail.
struct MemorySettings {
    // The transparent comparator lets find take the reader's string_view key without building a
    // string.
    std::map<std::string, std::string, std::less<>> values;
    bool refuse = false;
    // Counts write attempts, refused ones included.
    int writes = 0;

    ce::SettingsAccess access() {
        // A missing key reads as an empty string rather than as no value.
        return {[this](std::string_view key) -> std::optional<std::string> {
                    const auto it = values.find(key);
                    return it == values.end() ? std::string() : it->second;
                },
                [this](std::string_view key, const std::string& value) {
                    ++writes;
                    // A refused write returns false and leaves the map untouched. The tests expect
                    // TemplateStore to report it as TemplateSaveError.
                    if (refuse) return false;
                    values[std::string(key)] = value;
                    return true;
                }};
    }
};

// Returns names in the order load_templates yields them, which the tests use to check that order
// survives saves, renames and deletes.
Strings template_names(const ce::TemplateStore& store) {
    Strings names;
    const Json templates = store.load_templates();
    for (const auto& [name, value] : templates.items()) names.push_back(name);
    return names;
}

}  // namespace

// The map, serialised by pyjson::dumps, must match the golden file text exactly, survive a
// from_dict round trip unchanged, and hold 33 keys.
TEST(ExportOptions, MapFormIsGolden) {
    ce::ExportOptions options;
    options.name_include = "kuaför; berber";
    options.min_rating = 4.0;
    options.countries = {"DE"};
    EXPECT_EQ(qv::pyjson::dumps(ce::to_dict(options)),
              *qv::fileio::read_file(qv::test::source_dir() / "app/golden/custom_export/options_map.json"));
    EXPECT_EQ(ce::from_dict(ce::to_dict(options)), options);
    EXPECT_EQ(ce::to_dict(options).size(), 33u);
}

// Each case gives one map to from_dict and checks only the fields it concerns.
TEST(ExportOptions, TolerantReading) {
    struct Case {
        std::string name;
        Json map;
        std::function<void(const ce::ExportOptions&)> check;
    };
    const std::vector<Case> cases = {
        {"not a map", Json::array(), [](const ce::ExportOptions& o) { EXPECT_EQ(o, ce::ExportOptions{}); }},
        {"unknown enumerations",
         {{"opts_version", 2}, {"fmt", "docx"}, {"website", "maybe"}, {"country_mode", "eu"},
          {"phone_format", 1}, {"compare_mode", "diff"}},
         [](const ce::ExportOptions& o) {
             // Each unknown or wrongly typed enumeration value falls back to a fixed choice.
             EXPECT_EQ(o.fmt, "excel");
             EXPECT_EQ(o.website, "any");
             EXPECT_EQ(o.country_mode, "all");
             EXPECT_EQ(o.phone_format, "raw");
             EXPECT_EQ(o.compare_mode, "off");
         }},
        {"numbers",
         {{"min_reviews", -5}, {"max_age_months", 7.9}, {"min_rating", "4.5"}, {"opts_version", 1}},
         [](const ce::ExportOptions& o) {
             // A negative count clamps to 0, 7.9 months truncates to 7, a numeric string rating
             // parses, and opts_version reads 2 even when given as 1.
             EXPECT_EQ(o.min_reviews, 0);
             EXPECT_EQ(o.max_age_months, 7);
             EXPECT_EQ(o.min_rating, 4.5);
             EXPECT_EQ(o.opts_version, 2);
         }},
        {"decimal comma and odd numbers",
         {{"min_rating", "4,5"}, {"min_reviews", " 12 "}, {"max_age_months", "3.5"}},
         [](const ce::ExportOptions& o) {
             // A decimal comma and a fractional month count given as text both give 0, while a
             // padded integer string parses.
             EXPECT_EQ(o.min_rating, 0.0);
             EXPECT_EQ(o.min_reviews, 12);
             EXPECT_EQ(o.max_age_months, 0);
         }},
        {"negative and endless ratings", {{"min_rating", -1.5}, {"min_reviews", "nan"}},
         [](const ce::ExportOptions& o) { EXPECT_EQ(o.min_rating, 0.0); }},
        {"non-finite rating", {{"min_rating", "inf"}},
         [](const ce::ExportOptions& o) { EXPECT_EQ(o.min_rating, 0.0); }},
        {"booleans", {{"skip_fixed", "true"}, {"skip_closed", 1}, {"invalid_as_none", 0}, {"reviews_sheet", 0.0}},
         [](const ce::ExportOptions& o) {
             // Only a real number switches a flag here: the string "true" leaves skip_fixed false,
             // 1 sets skip_closed, 0 clears invalid_as_none, and 0.0 leaves reviews_sheet true.
             EXPECT_FALSE(o.skip_fixed);
             EXPECT_TRUE(o.skip_closed);
             EXPECT_FALSE(o.invalid_as_none);
             EXPECT_TRUE(o.reviews_sheet);
         }},
        {"columns with a version", {{"opts_version", 2}, {"columns", {"email", "title", "nope", "email"}}},
         [](const ce::ExportOptions& o) { EXPECT_EQ(o.columns, (Strings{"title", "email"})); }},
        {"legacy columns get the identifier", {{"columns", {"email", "title", "nope"}}},
         [](const ce::ExportOptions& o) { EXPECT_EQ(o.columns, (Strings{"title", "email", "place_id"})); }},
        {"empty columns are all", {{"opts_version", 2}, {"columns", Json::array()}},
         [](const ce::ExportOptions& o) { EXPECT_EQ(o.columns, ce::all_columns()); }},
        {"sources", {{"compare_sources", {"file", "history", "file", "web"}}},
         [](const ce::ExportOptions& o) { EXPECT_EQ(o.compare_sources, (Strings{"history", "file"})); }},
        {"empty sources stay empty", {{"compare_sources", Json::array()}},
         [](const ce::ExportOptions& o) { EXPECT_TRUE(o.compare_sources.empty()); }},
        {"lists and texts by kind", {{"countries", {"DE", 5, true}}, {"name_include", 5}, {"provinces", "34"},
                                     {"_compare_selection", {{"x", 1}}}},
         [](const ce::ExportOptions& o) {
             // Non-string list items become text (true as "True"). A number in place of text gives
             // an empty string, and a string in place of a list gives an empty list.
             EXPECT_EQ(o.countries, (Strings{"DE", "5", "True"}));
             EXPECT_EQ(o.name_include, "");
             EXPECT_TRUE(o.provinces.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(ce::from_dict(c.map));
    }
}

// Default options count as default columns and give no PDF column list. Under pdf, nine keys fit
// because place_id is not printed, leaving eight; a tenth fails the check under pdf but passes
// under all, where the PDF takes the first eight in canonical order. A list of only place_id gives
// no PDF columns.
TEST(ExportOptions, PdfColumnRules) {
    ce::ExportOptions options;
    EXPECT_TRUE(ce::is_default_columns(options));
    EXPECT_FALSE(ce::pdf_columns(options));
    options.fmt = "pdf";
    EXPECT_TRUE(ce::pdf_columns_ok(options));

    // Nine keys of which one is the identifier: eight a PDF can hold.
    options.columns = {"title", "category", "address", "phone", "website", "rating", "reviews_count", "email",
                       "place_id"};
    EXPECT_TRUE(ce::pdf_columns_ok(options));
    EXPECT_EQ(ce::pdf_columns(options)->size(), 8u);
    options.columns.push_back("latitude");
    EXPECT_FALSE(ce::pdf_columns_ok(options));
    options.fmt = "all";
    EXPECT_TRUE(ce::pdf_columns_ok(options));
    EXPECT_EQ(ce::pdf_columns(options)->back(), "email");  // canonical order, first eight
    options.columns = {"place_id"};
    EXPECT_FALSE(ce::pdf_columns(options));
}

TEST(TemplateStore, OrderKeptAcrossSaveRenameAndDelete) {
    MemorySettings settings;
    const ce::TemplateStore store(settings.access());
    ce::ExportOptions a, b, c;
    b.fmt = "xml";
    c.min_rating = 4.5;
    // Names are trimmed before saving, and the trimmed name is returned.
    EXPECT_EQ(store.save_template("  Ayşe  ", a), "Ayşe");
    store.save_template("B", b);
    store.save_template("C", c);
    store.save_template("Ayşe", c);  // replaced in place
    EXPECT_EQ(template_names(store), (Strings{"Ayşe", "B", "C"}));
    EXPECT_EQ(store.template_options("Ayşe")->min_rating, 4.5);
    EXPECT_NE(settings.values["custom_export_templates"].find("Ayşe"), std::string::npos);  // not escaped

    // A rename keeps the template's position. It is refused for a name already taken, a missing
    // source or a blank new name.
    EXPECT_TRUE(store.rename_template("B", " Bee "));
    EXPECT_EQ(template_names(store), (Strings{"Ayşe", "Bee", "C"}));
    EXPECT_FALSE(store.rename_template("Bee", "C"));
    EXPECT_FALSE(store.rename_template("Nope", "D"));
    EXPECT_FALSE(store.rename_template("C", "   "));
    // A new name that trims to the current one is accepted.
    EXPECT_TRUE(store.rename_template("C", "  C "));
    EXPECT_TRUE(store.delete_template("Ayşe"));
    EXPECT_FALSE(store.delete_template("Ayşe"));
    EXPECT_EQ(template_names(store), (Strings{"Bee", "C"}));
    EXPECT_EQ(store.template_options("Bee")->fmt, "xml");
    EXPECT_FALSE(store.template_options("Ayşe"));
    // A blank name cannot be saved and throws invalid_argument.
    EXPECT_THROW(store.save_template(" ", a), std::invalid_argument);
}

// Once writes are refused, each change throws TemplateSaveError with the same user message and the
// stored text stays as it was. save_last swallows the failure instead, so load_last still returns
// defaults.
TEST(TemplateStore, RefusedWritesRaiseAndChangeNothing) {
    MemorySettings settings;
    const ce::TemplateStore store(settings.access());
    store.save_template("A", {});
    const std::string before = settings.values["custom_export_templates"];
    settings.refuse = true;
    EXPECT_THROW(store.save_template("B", {}), ce::TemplateSaveError);
    EXPECT_THROW(store.rename_template("A", "Z"), ce::TemplateSaveError);
    try {
        store.delete_template("A");
        FAIL() << "no error";
    } catch (const ce::TemplateSaveError& e) {
        EXPECT_STREQ(e.what(), "Kayıtlı ayarlar kaydedilemedi (veritabanına yazılamadı). Tekrar deneyin.");
    }
    EXPECT_EQ(settings.values["custom_export_templates"], before);
    store.save_last({});  // ignored
    EXPECT_EQ(store.load_last(), ce::ExportOptions{});
}

TEST(TemplateStore, StoredValuesOfTheWrongKind) {
    MemorySettings settings;
    const ce::TemplateStore store(settings.access());
    settings.values["custom_export_templates"] = "[1, 2]";
    // A stored array loads as no templates.
    EXPECT_TRUE(store.load_templates().empty());
    settings.values["custom_export_templates"] = "{\"A\": 5, \" \": {}, \"B\": {\"fmt\": \"pdf\"}";
    EXPECT_TRUE(store.load_templates().empty());  // malformed JSON
    settings.values["custom_export_templates"] = "{\"A\": 5, \" \": {}, \"B\": {\"fmt\": \"pdf\"}}";
    // In a well-formed map, a non-object entry and a blank name are skipped and only B loads.
    EXPECT_EQ(template_names(store), (Strings{"B"}));
    // A bad field in the last-used options falls back to its default, while good fields are kept.
    settings.values["custom_export_last"] = "{\"fmt\": \"xml\", \"min_reviews\": \"x\"}";
    EXPECT_EQ(store.load_last().fmt, "xml");
    EXPECT_EQ(store.load_last().min_reviews, 0);
    ce::ExportOptions last;
    last.skip_closed = true;
    store.save_last(last);
    EXPECT_EQ(store.load_last(), last);
}

TEST(TemplateStore, OnTheSettingsTable) {
    // The default store reads and writes the settings table of bot.db (the test's own per-user folder).
    qv::db_manager::init_db();
    const ce::TemplateStore store;
    ce::ExportOptions options;
    options.provinces = {"34"};
    store.save_template("İstanbul", options);
    // A second default store reads what the first wrote, so the template lives in the database
    // rather than in the object.
    EXPECT_EQ(ce::TemplateStore().template_options("İstanbul"), options);
}
