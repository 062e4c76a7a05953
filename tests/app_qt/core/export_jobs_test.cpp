/*
 * Tests the export job end to end: load_and_write builds a job that runs against a JobCtl, writes
 * one or all formats into a temporary folder and records a history entry. Alongside it, the dialog
 * helpers ask about large PDFs, probe targets before the job and word errors and unread sessions.
 * Message boxes are answered through a replaceable hook, and file access faults are injected by
 * FileOps subclasses passed with the job options. Each test starts from a freshly initialised
 * database and history state.
 */
#include "app_qt/core/export_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/pdf/pdf_writer.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"

namespace qv::export_jobs {
namespace {

namespace em = export_manager;
namespace fs = std::filesystem;

// Answers every box with its default button and keeps what was shown.
struct Boxes {
    // Installs a hook that records each request and answers yes unless the box's default button is
    // no. The hook it replaces is kept so the destructor can put it back.
    Boxes() {
        previous = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            seen.push_back(r);
            return !r.default_no;
        });
    }
    // Restoring the earlier hook keeps later tests from being answered by a hook that captured
    // this destroyed object.
    ~Boxes() { ui_kit::set_message_hook(previous); }
    std::vector<ui_kit::MessageRequest> seen;
    ui_kit::MessageHook previous;
};

// Refuses writing the XML target as a read-only file would.
class ReadOnlyXml : public em::FileOps {
public:
    // Every .xml path reports EACCES; any other path falls through to the default check.
    std::error_code check_access(const fs::path& file) const override {
        if (file.extension() == ".xml") return {EACCES, std::generic_category()};
        return FileOps::check_access(file);
    }
};

// Another program takes the XML file while the export runs: the final move over it is refused.
class LockedXml : public em::FileOps {
public:
    // Writing itself succeeds and only the move onto an .xml target fails, so the XML result
    // carries an error while the other formats complete.
    std::error_code rename_over(const fs::path& from, const fs::path& to) const override {
        if (to.extension() == ".xml") return {EACCES, std::generic_category()};
        return FileOps::rename_over(from, to);
    }
};

class ExportJobs : public ::testing::Test {
protected:
    // Runs before each test so that the history lists only entries written by that test.
    void SetUp() override {
        ui_kit::init_bridge();
        db_manager::init_db(true);
        export_history::detail::reset_ensured();
    }
    // Closes the connections db_manager keeps open, after each test.
    void TearDown() override { db_manager::close_kept_connections(); }

    static std::vector<Json> history() { return export_history::list_exports(); }

    qv::test::TempDir dir_;
    std::shared_ptr<ui_kit::JobCtl> ctl_ = std::make_shared<ui_kit::JobCtl>();
};

TEST_F(ExportJobs, AllFormatsWriteThreeFilesAndRecordTheirKeys) {
    const std::int64_t a = fixture::write_session(120);
    const std::int64_t b = fixture::write_session(80, {}, 1000);
    // Session 999 holds no records and adds nothing, so the total is 120 + 80 = 200.
    EXPECT_EQ(count_records({a, b, 999}), 200);

    // The bar stands at a third when the XML writer starts.
    int bar_at_xml = -1;
    em::ExportFuncs funcs = em::standard_export_funcs();
    // Wraps a copy of the standard XML writer to read the progress value just before it writes.
    funcs.xml = [&, real = funcs.xml](em::RecordSource& r, const fs::path& p, const em::WriterOptions& o) {
        bar_at_xml = ctl_->last_sent();
        real(r, p, o);
    };
    const JobResult result = load_and_write({a, b}, "all", dir_.path(), "liste", std::nullopt, {funcs})(*ctl_);
    EXPECT_EQ(result.count, 200);
    // Progress runs to 1000; with three formats the second starts after one third, 333 being a
    // third of 1000 rounded down.
    EXPECT_EQ(bar_at_xml, 333);
    EXPECT_EQ(ctl_->last_sent(), 1000);
    ASSERT_TRUE(result.results);
    // Results are ordered xlsx, xml, pdf and hold the written path per format, named from the base
    // name given to the job.
    const em::FormatMap expected = {{"xlsx", (dir_ / "liste.xlsx").string()},
                                    {"xml", (dir_ / "liste.xml").string()},
                                    {"pdf", (dir_ / "liste.pdf").string()}};
    EXPECT_EQ(*result.results, expected);
    for (const auto& [ext, path] : expected) EXPECT_TRUE(fs::exists(path)) << ext;

    const std::vector<Json> entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["kind"], "standard");
    EXPECT_EQ(entries[0]["session_ids"], Json::array({a, b}));
    // The history names the xlsx format "excel" and keeps the files in the same order as the
    // results.
    EXPECT_EQ(entries[0]["formats"], Json::array({"excel", "xml", "pdf"}));
    EXPECT_EQ(entries[0]["files"], Json::array({expected[0].second, expected[1].second, expected[2].second}));
    EXPECT_EQ(entries[0]["record_count"], 200);
    // Every record had a key here, so key_count equals record_count and none are keyless.
    EXPECT_EQ(entries[0]["key_count"], 200);
    EXPECT_EQ(entries[0]["keyless_count"], 0);
    EXPECT_EQ(export_history::load_items(std::nullopt).size(), 200u);
}

TEST_F(ExportJobs, AnUnwritableXmlTargetFailsAloneAndIsLeftOutOfTheHistory) {
    const std::int64_t s = fixture::write_session(30);
    LockedXml ops;
    // The standard writers are kept (nullopt) and only the file operations are replaced.
    const JobResult result = load_and_write({s}, "all", dir_.path(), "b", std::nullopt, {std::nullopt, &ops})(*ctl_);
    ASSERT_TRUE(result.results);
    // Index 1 is the XML entry; in place of a path it holds the error text shown to the user.
    EXPECT_EQ((*result.results)[1].second,
              "HATA: Dosya başka bir programda (ör. Excel) açık. Kapatıp tekrar deneyin.");
    EXPECT_TRUE(fs::exists(dir_ / "b.pdf"));
    EXPECT_FALSE(fs::exists(dir_ / "b.xml"));
    ASSERT_EQ(history().size(), 1u);
    // Only formats that were actually written appear in the history.
    EXPECT_EQ(history()[0]["formats"], Json::array({"excel", "pdf"}));
}

TEST_F(ExportJobs, CancelDuringThePdfKeepsTheOtherFilesAndRecordsNothing) {
    const std::int64_t s = fixture::write_session(30);
    em::ExportFuncs funcs = em::standard_export_funcs();
    // Cancelling just before the PDF writer runs makes the job throw ExportCancelled and leaves no
    // PDF behind.
    funcs.pdf = [&, real = funcs.pdf](em::RecordSource& r, const fs::path& p, const em::WriterOptions& o) {
        ctl_->cancel();
        real(r, p, o);
    };
    EXPECT_THROW(load_and_write({s}, "all", dir_.path(), "c", std::nullopt, {funcs})(*ctl_), em::ExportCancelled);
    EXPECT_TRUE(fs::exists(dir_ / "c.xlsx"));
    EXPECT_TRUE(fs::exists(dir_ / "c.xml"));
    EXPECT_FALSE(fs::exists(dir_ / "c.pdf"));
    // No history entry is written when the job is cancelled, even though two files exist.
    EXPECT_TRUE(history().empty());
}

TEST_F(ExportJobs, SessionsWithoutRecordsGiveNothingAndRecordNothing) {
    const std::int64_t empty = fixture::new_session();
    // With zero records nothing is written, no path or results are returned and the folder stays
    // empty.
    const JobResult result = load_and_write({empty}, "all", dir_.path(), "d")(*ctl_);
    EXPECT_EQ(result.count, 0);
    EXPECT_FALSE(result.results);
    EXPECT_FALSE(result.path);
    EXPECT_TRUE(fs::is_empty(dir_.path()));
    EXPECT_TRUE(history().empty());
}

TEST_F(ExportJobs, OneFormatGivesItsPathAndItsHistoryName) {
    const std::int64_t s = fixture::write_session(25);
    // Given one format, the target is a full file path and the result holds it in path rather than
    // in results.
    const JobResult done = load_and_write({s}, "xlsx", dir_ / "tek.xlsx")(*ctl_);
    EXPECT_EQ(done.count, 25);
    EXPECT_EQ(done.path, (dir_ / "tek.xlsx").string());
    EXPECT_FALSE(done.results);
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0]["formats"], Json::array({"excel"}));
    EXPECT_EQ(history()[0]["files"], Json::array({(dir_ / "tek.xlsx").string()}));
    EXPECT_EQ(history()[0]["key_count"], 25);
}

TEST_F(ExportJobs, LargePdfQuestions) {
    Boxes boxes;
    // At 20,000 records no box is shown and PDF stays in the list.
    EXPECT_TRUE(ask_large_pdf(nullptr, 20'000));
    EXPECT_EQ(all_formats(nullptr, 20'000).formats, (std::vector<std::string>{"xlsx", "xml", "pdf"}));
    EXPECT_TRUE(boxes.seen.empty());

    // One record more asks, and Boxes answers with the default button, which here is no.
    EXPECT_FALSE(ask_large_pdf(nullptr, 20'001));  // the default declines
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Çok fazla kayıt");
    // The count is shown with a dot as the thousands separator.
    EXPECT_EQ(boxes.seen[0].text, "20.001 kayıt var.\n\nPDF bu kadar kayıt için uygun değil; Excel önerilir. "
                                  "Yine de devam edilsin mi?");
    EXPECT_EQ(boxes.seen[0].yes, "Yine de devam et");
    EXPECT_EQ(boxes.seen[0].no, "Vazgeç");
    EXPECT_TRUE(boxes.seen[0].default_no);

    // all_formats asks with its own button texts; on no it drops pdf and lists it as skipped.
    const FormatChoice declined = all_formats(nullptr, 25'000);
    EXPECT_EQ(declined.formats, (std::vector<std::string>{"xlsx", "xml"}));
    EXPECT_EQ(declined.skipped, QStringList{"pdf"});
    EXPECT_EQ(boxes.seen[1].yes, "PDF'i de oluştur");
    EXPECT_EQ(boxes.seen[1].no, "PDF'i atla");

    // set_message_hook returns the hook it replaces, here the Boxes hook; it is restored below
    // before Boxes restores the original.
    const ui_kit::MessageHook agree = ui_kit::set_message_hook([](const ui_kit::MessageRequest&) { return true; });
    EXPECT_TRUE(ask_large_pdf(nullptr, 20'001));
    EXPECT_TRUE(all_formats(nullptr, 25'000).skipped.isEmpty());
    ui_kit::set_message_hook(agree);
}

TEST_F(ExportJobs, TargetsAreProbedBeforeTheJob) {
    Boxes boxes;
    ReadOnlyXml ops;
    // A path that does not exist yet is accepted.
    EXPECT_TRUE(targets_ok(nullptr, {dir_ / "a.xml"}, &ops));  // a new file is not read-only
    { std::ofstream(dir_ / "a.xml") << "<eski/>"; }
    // Once the XML file exists, one refused target fails the whole check and shows a single error
    // box.
    EXPECT_FALSE(targets_ok(nullptr, {dir_ / "a.xlsx", dir_ / "a.xml"}, &ops));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].kind, "error");
    EXPECT_EQ(boxes.seen[0].title, "Kaydedilemedi");
    EXPECT_EQ(boxes.seen[0].text, "Dosya salt okunur. Başka bir ad ya da klasör seçin.");
}

TEST_F(ExportJobs, UnreadSessionsAreWordedWithTheFirstTen) {
    JobResult result;
    EXPECT_TRUE(unread_sessions_text(result).isEmpty());
    // Twelve unread sessions give a header, a blank line and ten bullets: only the first ten are
    // listed, while the header counts all twelve.
    for (int id = 1; id <= 12; ++id) result.unread.emplace_back(id, "database is locked");
    const QStringList lines = unread_sessions_text(result).split('\n');
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], "12 oturum okunamadı; bu oturumların kayıtları listede yok.");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "   • Oturum 1: database is locked");
    EXPECT_EQ(lines[11], "   • Oturum 10: database is locked");
}

TEST_F(ExportJobs, ErrorTextIsTheFriendlyText) {
    // error_text gives the message of an ExportTargetError unchanged.
    const auto error = std::make_exception_ptr(em::ExportTargetError("Bu klasöre yazılamıyor. Başka bir klasör seçin."));
    EXPECT_EQ(error_text(error), "Bu klasöre yazılamıyor. Başka bir klasör seçin.");
}

}  // namespace
}  // namespace qv::export_jobs
