// The results-file reader and the console filter of the engine runner.
#include <gtest/gtest.h>

#include <fstream>

#include "app/scraper_manager/console_filter.h"
#include "app/scraper_manager/results_tail.h"
#include "support/temp_dir.h"

namespace qv::scraper_manager {
namespace {

namespace fs = std::filesystem;

// One console line with its expected display text and note key; "" stands for none.
struct ConsoleCase {
    const char* line;
    const char* shown;  // "" when nothing shows
    const char* key;    // the recognised message's key, "" when none
};

// console_status and console_note must agree, with the note's text equal to the shown text.
// Matching ignores case, surrounding spaces and trailing punctuation. Only lines in the structured
// time=/level=/msg= form get the "🔍  " prefix. A slash-dated log prefix is not recognised at all.
TEST(ConsoleFilter, ShowsOnlyRecognisedMessages) {
    const ConsoleCase cases[] = {
        {"all jobs are finished.", "Tüm işlemler tamamlandı", "all"},
        {R"(time=2025-01-01T10:00:00Z level=INFO msg="all jobs are finished.")", "🔍  Tüm işlemler tamamlandı", "all"},
        {"2025/01/01 10:00:00 INFO all jobs are finished.", "", ""},
        {"2025-01-01T10:00:00.123 WARN job finished", "İşlem tamamlandı", "job"},
        {"  The Job is DONE!!  ", "İşlem tamamlandı", "job"},
        {"browser launched", "Sistem hazırlandı", "browser"},
        {"starting pelxflow", "Başlatılıyor", "start"},
        {"starting something else", "", ""},
        {"downloading chromium 1228", "", ""},
        {"╔══ PELX MAPSVC ══╗", "", ""},
        {"| 45% |████", "", ""},
        {"please consider sponsoring", "", ""},
        {"error: dial tcp: no such host", "", ""},
        {"", "", ""},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(console_status(c.line).value_or(""), c.shown);
        const std::optional<EngineNote> note = console_note(c.line);
        EXPECT_EQ(note ? note->key : "", c.key);
        EXPECT_EQ(note ? note->text : "", c.shown);
    }
}

// Levels debug and trace, in any case, show nothing. translate_go_msg returns its input for an
// unknown message unless a second argument is given, which is returned instead. go_msg_text gives
// "" for an unknown key.
TEST(ConsoleFilter, LogObjectsShowRecognisedMessagesAboveDebug) {
    EXPECT_EQ(log_line_status("info", "all jobs are finished.").value_or(""), "🔍  Tüm işlemler tamamlandı");
    EXPECT_FALSE(log_line_status("debug", "all jobs are finished."));
    EXPECT_FALSE(log_line_status("TRACE", "job finished"));
    EXPECT_FALSE(log_line_status("info", "scraping page 3"));
    EXPECT_EQ(translate_go_msg("scraping page 3"), "scraping page 3");
    EXPECT_EQ(translate_go_msg("scraping page 3", ""), "");
    EXPECT_EQ(go_msg_text("browser"), "Sistem hazırlandı");
    EXPECT_EQ(go_msg_text("nope"), "");
}

// The engine's "job done" and "all jobs done" end one engine run, which is a chunk of the scan; the other
// recognised messages are shown.
TEST(ConsoleFilter, TheEnginesOwnEndsOfARunAreTold) {
    // Only the "all" and "job" notes end a run, whether they come from a console line or a log
    // object.
    struct Case {
        std::optional<EngineNote> note;
        bool ends;
    };
    const Case cases[] = {
        {console_note(R"(time=2025-01-01T10:00:00Z level=INFO msg="all jobs are finished.")"), true},
        {console_note("job finished"), true},
        {log_line_note("info", "all jobs are finished."), true},
        {log_line_note("warn", "Job is done"), true},
        {console_note("browser started"), false},
        {log_line_note("info", "starting pelxflow"), false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.note);
        SCOPED_TRACE(c.note->text);
        EXPECT_EQ(ends_engine_run(*c.note), c.ends);
    }
}

class Tail : public testing::Test {
protected:
    void append(const std::string& bytes) {
        std::ofstream out(file_, std::ios::binary | std::ios::app);
        out << bytes;
    }
    // The line handler returns false to refuse a line; with fail_on_bad set it refuses any line
    // containing "bad". The offset argument is ignored.
    ResultsTail::LineFn collect(bool fail_on_bad = false) {
        return [this, fail_on_bad](const std::string& line, std::uint64_t) {
            lines_.push_back(line);
            return !(fail_on_bad && line.find("bad") != std::string::npos);
        };
    }
    qv::test::TempDir dir_;
    // This member must stay declared after dir_, because its initialiser reads dir_.
    fs::path file_ = dir_ / "s1_k.jsonl";
    std::vector<std::string> lines_;
};

// The first line is 13 bytes plus its line feed, giving 14. The trailing `{"tit` is held back
// unreported until the second write completes it.
TEST_F(Tail, ALineSplitOverTwoWritesIsHandledOnceAfterItsLineFeed) {
    ResultsTail tail(file_, 0);
    append("{\"title\":\"a\"}\n{\"tit");
    EXPECT_EQ(tail.read(collect()), 1u);
    EXPECT_EQ(tail.processed_offset(), 14u);
    append("le\":\"b\"}\n");
    EXPECT_EQ(tail.read(collect()), 1u);
    EXPECT_EQ(lines_, (std::vector<std::string>{R"({"title":"a"})", R"({"title":"b"})"}));
    // Nothing new was written, so nothing is handled.
    EXPECT_EQ(tail.read(collect()), 0u);
}

TEST_F(Tail, AfterTheEndAWholeLastObjectIsReadAndAPartOneStays) {
    append("{\"title\":\"a\"}\n{\"title\":\"b\"}");
    ResultsTail whole(file_, 0);
    // read_final also takes a last object that lacks a line feed: 14 + 13 = 27.
    EXPECT_EQ(whole.read_final(collect()), 2u);
    EXPECT_EQ(whole.processed_offset(), 27u);

    fs::remove(file_);
    lines_.clear();
    append("{\"title\":\"a\"}\n{\"title\":");
    ResultsTail part(file_, 0);
    // An incomplete last object is not handled; the offset stays at its start.
    EXPECT_EQ(part.read_final(collect()), 1u);
    EXPECT_EQ(part.processed_offset(), 14u);  // the start of the incomplete line
}

TEST_F(Tail, AFailedLineHoldsTheOffsetAtItsStartAndAHugeLineIsDropped) {
    append("{\"title\":\"a\"}\n{\"title\":\"bad\"}\n{\"title\":\"c\"}\n");
    ResultsTail tail(file_, 0);
    // All three lines reach the handler, but processed_offset stops at the start of the refused
    // line.
    EXPECT_EQ(tail.read(collect(true)), 3u);
    EXPECT_EQ(tail.processed_offset(), 14u);

    // This tail starts at byte_offset, which lies past everything read, and caps lines at 100
    // bytes.
    ResultsTail capped(file_, tail.byte_offset(), 100);
    append(std::string(150, 'x'));
    capped.read(collect());
    // The 150 unterminated bytes exceed the cap, so the held partial line is dropped.
    EXPECT_EQ(capped.partial_size(), 0u);
    append("x}\n{\"title\":\"d\"}\n");
    lines_.clear();
    capped.read(collect());
    // Bytes up to the next line feed come out as their own line, "x}", followed by the next whole
    // line.
    EXPECT_EQ(lines_, (std::vector<std::string>{"x}", R"({"title":"d"})"}));
}

}  // namespace
}  // namespace qv::scraper_manager
