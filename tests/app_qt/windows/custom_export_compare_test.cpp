// The custom export window's comparison card, previous lists, history loader and named settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QRadioButton>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/custom_export/compare_lists.h"
#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/windows/export_history.h"
#include "app_qt/support/wait.h"
#include "app_qt/windows/custom_export.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"
#include "window_hooks.h"

namespace qv::custom_export {
namespace {

namespace db = qv::db_manager;
using ui_kit::MessageRequest;

// Converts with `QString::fromStdString`, which reads the bytes as UTF-8, so Turkish characters in
// paths and names survive.
QString Q(const std::string& text) { return QString::fromStdString(text); }

void touch(const std::filesystem::path& path) {
    QFile file(Q(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file gets a `place_id` header and one row, so it exists with readable content for the
    // comparison checks.
    file.write("place_id\nx\n");
}

// Answers the input boxes in order and records them.
struct Inputs {
    Inputs() {
        // The previous hook is kept so the destructor can restore it. Each request is recorded
        // before an answer is chosen, so `seen` counts even the questions that get `std::nullopt`
        // once the queued answers run out.
        previous = ui_kit::set_input_hook([this](const MessageRequest& r) -> std::optional<QString> {
            seen.push_back(r);
            if (answers.empty()) return std::nullopt;
            // Swapped out, not copied: GCC 12 at -O2 misreads a copy of a maybe-empty optional (-Wmaybe-uninitialized).
            std::optional<QString> a;
            a.swap(answers.front());
            // Removing from the front hands out the answers in the order the questions are asked.
            answers.erase(answers.begin());
            return a;
        });
    }
    ~Inputs() { ui_kit::set_input_hook(previous); }
    std::vector<std::optional<QString>> answers;
    std::vector<MessageRequest> seen;
    ui_kit::InputHook previous;
};

// Templates kept in memory; `fail` makes every write refuse.
struct MemorySettings {
    // The transparent `std::less<>` lets `find` take a `string_view` directly.
    std::map<std::string, std::string, std::less<>> values;
    bool fail = false;
    // Both lambdas capture `this`, so this object must outlive every `TemplateStore` built from
    // the returned access. `fail` is read on each write, so a test can switch it mid-way; reads
    // are never affected by it.
    SettingsAccess access() {
        return {[this](std::string_view key) -> std::optional<std::string> {
                    const auto it = values.find(key);
                    if (it == values.end()) return std::nullopt;
                    return it->second;
                },
                [this](std::string_view key, const std::string& value) {
                    if (fail) return false;
                    values[std::string(key)] = value;
                    return true;
                }};
    }
};

class CustomExportCompare : public testing::Test {
protected:
    void SetUp() override {
        ui_kit::init_bridge();
        db::init_db();
        // Export history is cleared so history lists start empty and the history ids in each test
        // are the only ones present.
        export_history::clear_all();
    }
    // Pending events, including deferred deletes, are handled before the next test starts.
    void TearDown() override { test::drain_events(); }

    std::unique_ptr<CustomExportModal> open_loaded(std::vector<std::int64_t> sessions) {
        auto window = std::make_unique<CustomExportModal>(nullptr, std::move(sessions));
        // The window loads in the background; if the wait times out, the `EXPECT` records a
        // failure but the window is still returned.
        EXPECT_TRUE(test::wait_until([&] { return !window->busy(); }));
        return window;
    }
};

TEST_F(CustomExportCompare, RulesOfTheComparisonDecideWhatBlocks) {
    test::TempDir dir;
    const std::string kept_file = (dir.path() / "kept.csv").string();
    touch(kept_file);
    struct Case {
        const char* name;
        std::string mode;
        std::vector<std::string> sources;
        std::vector<std::string> files;
        bool select_session;
        QString message;
        bool blocks;
    };
    // The "merge with only file" case is treated like having no source at all. The empty-history
    // case shows a notice without blocking.
    const std::vector<Case> cases = {
        {"off says nothing", "off", {}, {}, false, "", false},
        {"no source", "new_only", {}, {}, false, "Karşılaştırma için en az bir kaynak seçin.", true},
        {"merge with only file", "merge", {"file"}, {kept_file}, false, "Karşılaştırma için en az bir kaynak seçin.",
         true},
        {"sessions unselected", "new_only", {"sessions"}, {}, false, "Karşılaştırılacak eski taramaları seçin.", true},
        {"sessions selected", "new_only", {"sessions"}, {}, true, "", false},
        {"file without files", "new_only", {"file"}, {}, false, "Karşılaştırma için dosya ekleyin.", true},
        {"file with a file", "new_only", {"file"}, {kept_file}, false, "", false},
        {"empty history notice", "new_only", {"history"}, {}, false,
         "Henüz kayıtlı aktarımınız yok; tüm kayıtlar yeni sayılır.", false},
    };
    const std::int64_t current = fixture::write_session(3);
    // This earlier session is what the "sessions selected" case picks, since the current session
    // is never offered.
    fixture::write_session(2);  // an earlier session to pick
    for (const Case& c : cases) {
        // Each case gets fresh dialog hooks and a fresh window, so no state carries over between
        // cases.
        test::DialogHooks hooks;
        auto window = open_loaded({current});
        ExportOptions o;
        o.compare_mode = c.mode;
        o.compare_sources = c.sources;
        window->apply_options(o);
        // The list is cleared first, then each file is appended by reading the list, adding to it
        // and setting it back.
        window->set_compare_files(QStringList());
        for (const std::string& f : c.files) window->set_compare_files(window->compare_files() << Q(f));
        if (c.select_session) {
            ASSERT_FALSE(window->sessions_select()->items().isEmpty()) << c.name;
            window->sessions_select()->set_selected({window->sessions_select()->items().front().first}, true);
        }
        EXPECT_EQ(window->compare_warning()->text(), c.message) << c.name;
        // The warning is visible exactly when it has text, but it blocks saving only when the case
        // says so.
        EXPECT_EQ(!window->compare_warning()->isHidden(), !c.message.isEmpty()) << c.name;
        EXPECT_EQ(window->blocking_message(), c.blocks ? c.message : QString()) << c.name;
        EXPECT_EQ(window->save_button()->isEnabled(), !c.blocks) << c.name;
    }
}

TEST_F(CustomExportCompare, ControlsFollowModeSourcesAndTheAllRecordsSwitch) {
    auto window = open_loaded({fixture::write_session(2)});
    ExportOptions o;
    o.compare_mode = "merge";
    o.compare_sources = {"history", "file"};
    // In merge mode the file source stays listed in `options()` but its box, add button and
    // matched row are disabled.
    window->apply_options(o);
    EXPECT_TRUE(window->compare_mode_button("merge")->isChecked());
    EXPECT_FALSE(window->source_box("file")->isEnabled());
    EXPECT_TRUE(window->source_box("file")->toolTip().startsWith("Dosyalar yalnız \"Yalnız yeniler\""));
    EXPECT_FALSE(window->add_compare_button()->isEnabled());
    EXPECT_FALSE(window->matched_row()->isEnabled());
    EXPECT_TRUE(window->history_select()->isEnabled());
    EXPECT_EQ(window->options().compare_sources, (std::vector<std::string>{"history", "file"}));

    window->compare_mode_button("new_only")->setChecked(true);
    EXPECT_EQ(window->options().compare_mode, "new_only");
    EXPECT_TRUE(window->source_box("file")->isEnabled());
    EXPECT_TRUE(window->source_box("file")->toolTip().isEmpty());
    EXPECT_TRUE(window->add_compare_button()->isEnabled());
    EXPECT_TRUE(window->matched_row()->isEnabled());
    // Switching to `new_only` re-enables the file source, and with no files added it now blocks
    // saving.
    EXPECT_EQ(window->blocking_message(), "Karşılaştırma için dosya ekleyin.");

    // The all-records switch dims the whole comparison area to 0.42 opacity and lifts the block;
    // clearing it restores full opacity and removes the tooltip.
    window->all_records_row()->setChecked(true);
    EXPECT_FALSE(window->compare_area()->isEnabled());
    EXPECT_DOUBLE_EQ(window->compare_opacity(), 0.42);
    EXPECT_EQ(window->compare_area()->toolTip(),
              "\"Tüm kayıtlar (filtresiz)\" seçiliyken karşılaştırma yapılmaz.");
    EXPECT_TRUE(window->blocking_message().isEmpty());
    EXPECT_FALSE(window->source_box_area()->isEnabled());

    window->all_records_row()->setChecked(false);
    EXPECT_DOUBLE_EQ(window->compare_opacity(), 1.0);
    EXPECT_TRUE(window->compare_area()->toolTip().isEmpty());
    window->compare_mode_button("off")->setChecked(true);
    EXPECT_FALSE(window->source_box_area()->isEnabled());
    EXPECT_TRUE(window->blocking_message().isEmpty());
}

TEST_F(CustomExportCompare, SessionsListLeavesOutTheExportedAndTheEmptyOnes) {
    // Four sessions are set up: the one being exported, one with no records, an earlier named one
    // and an unnamed one. The list must leave out the first two.
    const std::int64_t current = fixture::new_session("kafe_istanbul_1");
    fixture::bulk_insert(current, 1, [](std::int64_t) -> const Json& {
        static const Json r = fixture::engine_record(900);
        return r;
    });
    const std::int64_t empty = fixture::new_session("bos_x");
    const std::int64_t earlier = fixture::write_session(1234, {}, 1000);
    const std::int64_t unnamed = fixture::new_session("");
    fixture::bulk_insert(unnamed, 1, [](std::int64_t) -> const Json& {
        static const Json r = fixture::engine_record(5000);
        return r;
    });
    auto window = open_loaded({current});
    QMap<QString, QString> texts;
    for (const auto& [key, text] : window->sessions_select()->items()) texts[key] = text;
    EXPECT_FALSE(texts.contains(QString::number(current)));
    EXPECT_FALSE(texts.contains(QString::number(empty)));
    ASSERT_TRUE(texts.contains(QString::number(earlier)));
    // The count is grouped with dots, so 1234 shows as `1.234`.
    EXPECT_TRUE(texts[QString::number(earlier)].endsWith("  ·  fixture  ·  1.234 kayıt")) << texts[QString::number(earlier)].toStdString();
    // The unnamed session is shown by `#` and its id in place of a name.
    EXPECT_TRUE(texts[QString::number(unnamed)].contains("  ·  #" + QString::number(unnamed) + "  ·  1 kayıt"));
}

TEST(CompareSessionText, DateNameAndGroupedCount) {
    struct Case {
        Json session;
        std::int64_t count;
        std::string text;
    };
    // The first case shows the date turned into `07.03.2024` and the name cut to `kafe`. The
    // incomplete date `2024-3` is shown unchanged. A null date leaves the date part empty, while
    // the separators remain.
    const std::vector<Case> cases = {
        {{{"id", 4}, {"name", "kafe_istanbul_20240101"}, {"created_at", "2024-03-07 10:11:12"}}, 1234567,
         "07.03.2024  ·  kafe  ·  1.234.567 kayıt"},
        {{{"id", 9}, {"name", ""}, {"created_at", "2024-3"}}, 5, "2024-3  ·  #9  ·  5 kayıt"},
        {{{"id", 2}, {"name", "berber"}, {"created_at", nullptr}}, 12, "  ·  berber  ·  12 kayıt"},
    };
    for (const Case& c : cases) EXPECT_EQ(session_choice_text(c.session, c.count), c.text);
    // Session 1 has 10 records, session 3 has 0 and session 2 has no count entry, so only session
    // 1 is offered.
    const std::vector<SessionChoice> choices = session_choices(
        {{{"id", 1}, {"name", "a_1"}, {"created_at", "2024-01-01"}}, {{"id", 2}, {"name", "b_2"}, {"created_at", "2024-01-02"}},
         {{"id", 3}, {"name", "c_3"}, {"created_at", "2024-01-03"}}},
        {{1, 10}, {3, 0}}, {});
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].id, 1);
}

TEST_F(CustomExportCompare, CompareFilesAndPreviousListsKeepOneChipPerPath) {
    test::TempDir dir;
    const QString a = Q((dir.path() / "a.xlsx").string());
    const QString b = Q((dir.path() / "b.csv").string());
    touch(a.toStdString());
    touch(b.toStdString());
    test::DialogHooks hooks;
    // The chooser returns newline-separated paths with `a` listed twice, and it is called twice,
    // yet each path is kept once.
    hooks.choose = [&](const ui_kit::ChooserRequest&) -> std::optional<QString> { return a + "\n" + b + "\n" + a; };
    auto window = open_loaded({fixture::write_session(2)});
    window->add_compare_files();
    window->add_compare_files();
    EXPECT_EQ(window->compare_files(), (QStringList{a, b}));
    // Chips being replaced are deleted later, so deferred deletes are flushed first; otherwise old
    // chips would still be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->compare_chip_area()->findChildren<ui_kit::Chip*>().size(), 2);
    ASSERT_EQ(hooks.choosers.size(), 2u);
    EXPECT_EQ(hooks.choosers[0].kind, "open_files");
    EXPECT_EQ(hooks.choosers[0].title, "Karşılaştırılacak dosyaları seçin");
    EXPECT_EQ(hooks.choosers[0].filters,
              "Listeler (*.xlsx *.xml *.csv *.tsv *.txt);;Excel (*.xlsx);;XML (*.xml);;CSV (*.csv);;Tümü (*.*)");

    window->add_previous_lists();
    window->add_previous_lists();
    EXPECT_EQ(window->previous_paths(), (QStringList{a, b}));
    EXPECT_EQ(window->options().previous_paths, (std::vector<std::string>{a.toStdString(), b.toStdString()}));
    // Index 2 is the first previous-list dialog, since indices 0 and 1 belong to the two
    // compare-file dialogs.
    EXPECT_EQ(hooks.choosers[2].title, "Önceki listeleri seç");
    EXPECT_EQ(hooks.choosers[2].filters,
              "Listeler (*.xlsx *.csv *.xml *.txt *.tsv);;Excel (*.xlsx);;CSV (*.csv);;XML (*.xml);;Tümü (*.*)");

    // A chip's × takes its path away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto chips = window->compare_chip_area()->findChildren<ui_kit::Chip*>();
    ASSERT_FALSE(chips.isEmpty());
    // Emitting `removed` with the chip's text stands in for clicking its ×, and it takes that path
    // out of the compare files.
    emit chips.front()->removed(chips.front()->text());
    EXPECT_EQ(window->compare_files().size(), 1);
}

TEST_F(CustomExportCompare, HistoryEntriesLoadSettingsAndSelection) {
    test::TempDir dir;
    const std::string kept = (dir.path() / "kept.csv").string();
    touch(kept);
    const std::string moved = (dir.path() / "moved.csv").string();
    const std::int64_t current = fixture::write_session(3);
    const std::int64_t earlier = fixture::write_session(2, {}, 100);
    export_history::ExportRecord record;
    record.kind = "standard";
    record.formats = {"excel"};
    record.files = {"/x/a.xlsx"};
    record.record_count = 1;
    // `record_export` returns an optional id that is dereferenced here; this saved export gives
    // the snapshot a history id that still exists.
    const std::int64_t standing = *export_history::record_export(record);

    // Each entry's options snapshot nests a `_compare_selection` that includes session 999999,
    // which does not exist, so loading must drop it while keeping `earlier`.
    auto entry = [&](std::vector<std::int64_t> history_ids, std::vector<std::string> files) {
        ExportOptions o;
        o.compare_mode = "new_only";
        o.compare_sources = {"history", "sessions", "file"};
        o.name_include = "kafe";
        Json snapshot = to_dict(o);
        CompareSelection s;
        s.history_ids = std::move(history_ids);
        s.session_ids = {earlier, 999999};
        s.files = std::move(files);
        snapshot["_compare_selection"] = to_dict(s);
        return Json{{"id", 77}, {"kind", "ozel"}, {"options", snapshot}};
    };

    {
        test::DialogHooks hooks;
        auto window = open_loaded({current});
        // `moved` was never created, so only `kept` survives among the files.
        window->load_history_entry(entry({standing}, {kept, moved}));
        EXPECT_EQ(window->name_include_edit()->text(), "kafe");
        const CompareSelection s = window->selection();
        EXPECT_EQ(s.history_ids, (std::vector<std::int64_t>{standing}));
        EXPECT_EQ(s.session_ids, (std::vector<std::int64_t>{earlier}));
        EXPECT_EQ(s.files, (std::vector<std::string>{kept}));
        EXPECT_TRUE(hooks.boxes.empty()) << hooks.dump();
    }
    {
        // Every chosen export is gone and the file moved: nothing selected, a warning, then "file" blocks.
        test::DialogHooks hooks;
        auto window = open_loaded({current});
        // The only history id does not exist, so the selection becomes `nullopt` and a warning is
        // shown; with no files left, the `file` source then blocks saving.
        window->load_history_entry(entry({standing + 500}, {moved}));
        EXPECT_EQ(window->selection().history_ids, std::nullopt);
        EXPECT_TRUE(window->compare_files().isEmpty());
        ASSERT_EQ(hooks.of("warn").size(), 1u) << hooks.dump();
        EXPECT_EQ(hooks.of("warn")[0].text, "Bu ayardaki karşılaştırma aktarımları artık geçmişte yok; tüm Excel / XML / "
                                            "PDF aktarımlarınız kullanılacak.");
        EXPECT_EQ(window->blocking_message(), "Karşılaştırma için dosya ekleyin.");
    }
    {
        // A damaged snapshot: defaults, and the empty selection.
        test::DialogHooks hooks;
        auto window = open_loaded({current});
        // A number as the mode and a string as the selection fall back to defaults, and no dialog
        // is shown.
        window->load_history_entry(Json{{"kind", "ozel"}, {"options", {{"compare_mode", 5}, {"_compare_selection", "x"}}}});
        EXPECT_EQ(window->options().compare_mode, "off");
        EXPECT_EQ(window->selection(), CompareSelection{});
        EXPECT_TRUE(hooks.boxes.empty()) << hooks.dump();
    }
}

TEST_F(CustomExportCompare, HistoryListShowsEveryKindWithTheEntryTexts) {
    export_history::ExportRecord record;
    record.formats = {"csv"};
    record.files = {"/x/meta.csv"};
    record.record_count = 3;
    record.kind = "reklam-meta";
    const std::int64_t ad = *export_history::record_export(record);
    record.kind = "ozel";
    record.formats = {"excel"};
    record.files = {"/x/o.xlsx"};
    const std::int64_t custom = *export_history::record_export(record);
    auto window = open_loaded({fixture::write_session(1)});
    const auto items = window->history_select()->items();
    ASSERT_EQ(items.size(), 2);
    // The export saved later appears first, and both kinds are listed.
    EXPECT_EQ(items[0].first, QString::number(custom));
    EXPECT_EQ(items[1].first, QString::number(ad));
    EXPECT_EQ(items[0].second, export_history::entry_text(window->history_rows()[0]));
    EXPECT_TRUE(items[0].second.contains("o.xlsx"));
}

TEST_F(CustomExportCompare, TheHistoryWindowLoadsAnEntryAndTheListsAreFilledAgain) {
    test::DialogHooks hooks;
    auto window = open_loaded({fixture::write_session(2)});
    // The history list is filled when the window loads, and it is empty because the export is
    // recorded only afterwards.
    EXPECT_TRUE(window->history_select()->items().isEmpty());
    export_history::ExportRecord record;
    record.kind = "ozel";
    record.formats = {"excel"};
    record.files = {"/x/o.xlsx"};
    record.record_count = 2;
    ExportOptions o;
    o.name_include = "eczane";
    Json snapshot = to_dict(o);
    snapshot["_compare_selection"] = to_dict(CompareSelection{});
    record.options = snapshot;
    ASSERT_TRUE(export_history::record_export(record));

    bool loaded = false;
    // `open_history` blocks in the history window's own event loop, so this zero-delay timer runs
    // inside it. It finds the history window as a child, loads its first row, and the test then
    // checks that the settings were applied and the list refilled.
    QTimer::singleShot(0, [&] {
        auto* history = window->findChild<export_history::ExportHistoryModal*>();
        ASSERT_NE(history, nullptr);
        history->table()->selectRow(0);
        history->load_current();
        loaded = true;
    });
    window->open_history();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(window->name_include_edit()->text(), "eczane");
    EXPECT_EQ(window->history_select()->items().size(), 1);
    EXPECT_TRUE(hooks.boxes.empty()) << hooks.dump();
}

// ---- named settings ----

class CustomExportTemplates : public CustomExportCompare {
protected:
    std::unique_ptr<CustomExportModal> open_with_store() {
        auto window = open_loaded({fixture::write_session(2)});
        // This replaces the window's store with one backed by the in-memory settings.
        window->set_template_store(TemplateStore(settings.access()));
        return window;
    }
    QStringList names(const CustomExportModal& window) const {
        QStringList out;
        // The first item is always the prompt entry, so it is included in every expected list.
        for (int i = 0; i < window.template_combo()->count(); ++i) out << window.template_combo()->itemText(i);
        return out;
    }
    MemorySettings settings;
};

TEST_F(CustomExportTemplates, SaveTrimsRefusesBlanksAndAsksBeforeOverwriting) {
    test::DialogHooks hooks;
    Inputs inputs;
    auto window = open_with_store();
    EXPECT_EQ(names(*window), QStringList{"-- Kayıtlı ayar seç --"});
    EXPECT_FALSE(window->template_rename_button()->isEnabled());
    EXPECT_FALSE(window->template_delete_button()->isEnabled());

    // A name of only spaces counts as blank, so a warning is shown and nothing is saved.
    inputs.answers = {QString("   ")};
    window->save_template_as();
    ASSERT_EQ(hooks.of("warn").size(), 1u);
    EXPECT_EQ(hooks.of("warn")[0].text, "Ad boş olamaz.");
    ASSERT_EQ(inputs.seen.size(), 1u);
    EXPECT_EQ(inputs.seen[0].title, "Ayarları kaydet");
    EXPECT_EQ(inputs.seen[0].text, "Ayar adı:");

    window->name_include_edit()->setText("berber");
    // The saved name is trimmed, and the new template becomes the selected one.
    inputs.answers = {QString("  Cep İstanbul ")};
    window->save_template_as();
    EXPECT_EQ(names(*window), (QStringList{"-- Kayıtlı ayar seç --", "Cep İstanbul"}));
    EXPECT_EQ(window->selected_template(), "Cep İstanbul");
    EXPECT_TRUE(window->template_delete_button()->isEnabled());

    // Overwrite refused: the stored template keeps its settings.
    window->name_include_edit()->setText("market");
    // Every confirm is answered no, so overwriting is refused.
    hooks.answer = [](const MessageRequest& r) { return r.kind != "confirm"; };
    inputs.answers = {QString("Cep İstanbul")};
    window->save_template_as();
    // The input box's `yes` field carries the default text, which is the selected template's name.
    EXPECT_EQ(inputs.seen.back().yes, "Cep İstanbul");  // the selected name is the default
    ASSERT_EQ(hooks.of("confirm").size(), 1u);
    EXPECT_EQ(hooks.of("confirm")[0].text, "\"Cep İstanbul\" zaten var. Üzerine yazılsın mı?");
    EXPECT_EQ(hooks.of("confirm")[0].no, "Hayır");
    EXPECT_EQ(TemplateStore(settings.access()).template_options("Cep İstanbul")->name_include, "berber");

    // A failing store shows the error and keeps the list.
    settings.fail = true;
    hooks.answer = {};
    inputs.answers = {QString("Yeni")};
    window->save_template_as();
    ASSERT_EQ(hooks.of("error").size(), 1u);
    EXPECT_EQ(hooks.of("error")[0].title, "Hata");
    EXPECT_EQ(names(*window), (QStringList{"-- Kayıtlı ayar seç --", "Cep İstanbul"}));
}

TEST_F(CustomExportTemplates, RenameAndDelete) {
    test::DialogHooks hooks;
    Inputs inputs;
    auto window = open_with_store();
    TemplateStore store(settings.access());
    ExportOptions a;
    a.name_include = "a";
    store.save_template("A", a);
    store.save_template("B", ExportOptions{});
    window->refill_templates();
    window->template_combo()->setCurrentIndex(1);
    EXPECT_EQ(window->name_include_edit()->text(), "a");
    // The stored map is copied so the next rename can be shown to write nothing.
    const auto stored = settings.values;

    // The trimmed name equals the current one, so the rename changes nothing and opens no box.
    inputs.answers = {QString(" A ")};
    window->rename_template();
    EXPECT_EQ(settings.values, stored);
    EXPECT_TRUE(hooks.boxes.empty());

    inputs.answers = {QString("B")};
    window->rename_template();
    ASSERT_EQ(hooks.of("warn").size(), 1u);
    EXPECT_EQ(hooks.of("warn")[0].text, "Bu adla başka bir kayıtlı ayar var.");
    EXPECT_EQ(inputs.seen.back().title, "Yeniden adlandır");
    EXPECT_EQ(inputs.seen.back().text, "Yeni ad:");

    inputs.answers = {QString(" C ")};
    window->rename_template();
    // `C` takes `A`'s place in the list and stays selected.
    EXPECT_EQ(names(*window), (QStringList{"-- Kayıtlı ayar seç --", "C", "B"}));
    EXPECT_EQ(window->selected_template(), "C");

    settings.fail = true;
    // Deleting with a failing store still asks for confirmation first, which is why two confirms
    // are counted below.
    window->delete_template();
    ASSERT_EQ(hooks.of("error").size(), 1u);
    EXPECT_EQ(names(*window).size(), 3);
    settings.fail = false;

    window->delete_template();
    const auto confirms = hooks.of("confirm");
    ASSERT_EQ(confirms.size(), 2u);
    EXPECT_EQ(confirms.back().title, "Sil");
    EXPECT_EQ(confirms.back().text, "\"C\" kayıtlı ayarı silinsin mi?");
    EXPECT_EQ(confirms.back().yes, "Sil");
    EXPECT_EQ(confirms.back().no, "Vazgeç");
    EXPECT_FALSE(confirms.back().default_no);  // Enter answers "Sil"
    EXPECT_EQ(names(*window), (QStringList{"-- Kayıtlı ayar seç --", "B"}));
    // After a delete the combo returns to the prompt entry, but the settings already applied stay
    // in the form.
    EXPECT_EQ(window->template_combo()->currentIndex(), 0);
    EXPECT_EQ(window->name_include_edit()->text(), "a");  // the applied settings stay
}

TEST_F(CustomExportTemplates, APickWhileLoadingIsAppliedAtTheEnd) {
    ExportOptions picked;
    picked.name_include = "kuaför";
    picked.fmt = "xml";
    TemplateStore(settings.access()).save_template("Kuaför", picked);
    ExportOptions later;
    later.name_include = "berber";
    TemplateStore(settings.access()).save_template("Berber", later);

    // The window is not waited for, so it is still loading when templates are picked.
    CustomExportModal window(nullptr, {fixture::write_session(4)});
    ASSERT_TRUE(window.busy());
    window.set_template_store(TemplateStore(settings.access()));
    window.template_combo()->setCurrentIndex(1);
    window.template_combo()->setCurrentIndex(2);  // the last pick wins
    // Picks made while loading are only stored as pending options, and the later pick replaces the
    // earlier one.
    EXPECT_EQ(window.pending_options().name_include, "berber");
    ASSERT_TRUE(test::wait_until([&] { return !window.busy(); }));
    EXPECT_EQ(window.name_include_edit()->text(), "berber");

    // After loading, a pick is applied at once, including the saved format.
    window.template_combo()->setCurrentIndex(1);
    EXPECT_EQ(window.name_include_edit()->text(), "kuaför");
    EXPECT_EQ(window.format_choice()->current(), "xml");
}

}  // namespace
}  // namespace qv::custom_export
