/*
 * Checks how a scraping chunk's files are handled. A key hashed from the chunk settings and
 * queries names a results file in the per-user chunk folder, with a resume side file and an offset
 * side file next to it. prepare_chunk_file takes the chunk's lock, ends a recorded surviving
 * engine, cuts a broken tail and reads the saved offset, starting the chunk afresh when the offset
 * and the file disagree. ChunkOffsetWriter limits offset saves to one a second, and the resume
 * bookkeeping functions move completion counts forward and carry skipped queries across chunks and
 * stored sessions.
 */
#include "app/scraper_manager/chunk_files.h"

#include "app/platform/process.h"

#include <gtest/gtest.h>

#include <set>

#include "app/common/paths.h"
#include "support/temp_dir.h"

namespace qv::scraper_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two queries that form one chunk. Their order matters to the key, as the next test shows.
const std::vector<std::string> kChunk = {"eczane Selçuklu Konya", "kuaför Meram Konya"};

// Only session, engine, depth and language are set. Geo, grid box, grid cell and proxies stay
// empty.
ChunkSettings session12() {
    ChunkSettings s;
    s.session_id = 12;
    s.engine = "current";
    s.depth = 20;
    s.lang = "tr";
    return s;
}

TEST(ChunkKey, HashesSettingsLineAndQueries) {
    // sha1("12|current|20|tr||||\n" + queries joined by "\n"), first 16 hex digits.
    EXPECT_EQ(chunk_key(session12(), kChunk), "290222308750a801");
    // With no queries the key is still defined, because the joined query part is simply empty.
    EXPECT_EQ(chunk_key(session12(), {}), "d7ae79658ad510a8");
}

// Each lambda changes one field of the baseline. The set reaches changes plus two only if every
// change, and the swapped query order, gives a key distinct from the baseline and from each other.
TEST(ChunkKey, EverySettingAndTheQueryOrderChangeTheKey) {
    std::vector<std::function<void(ChunkSettings&)>> changes = {
        [](ChunkSettings& s) { s.session_id = 1; },         [](ChunkSettings& s) { s.engine = "fallback"; },
        [](ChunkSettings& s) { s.depth = 10; },             [](ChunkSettings& s) { s.lang = "en"; },
        [](ChunkSettings& s) { s.geo = "37.8,32.4"; },      [](ChunkSettings& s) { s.grid_bbox = "1,2,3,4"; },
        [](ChunkSettings& s) { s.grid_cell = std::string(1, '1'); },        [](ChunkSettings& s) { s.proxies = "socks5://h:1"; },
    };
    std::set<std::string> keys = {chunk_key(session12(), kChunk), chunk_key(session12(), {kChunk[1], kChunk[0]})};
    for (const auto& change : changes) {
        ChunkSettings s = session12();
        change(s);
        keys.insert(chunk_key(s, kChunk));
    }
    EXPECT_EQ(keys.size(), changes.size() + 2);
}

// A results file is named "s", the session number, "_", the key and ".jsonl". Each side file adds
// its own suffix to the full results name.
TEST(ChunkFiles, PathsLiveInThePerUserChunkFolder) {
    EXPECT_EQ(chunk_dir(), qv::paths::qv_appdata() / "chunks");
    auto results = chunk_results_path(chunk_dir(), 12, "290222308750a801");
    EXPECT_EQ(results.filename(), "s12_290222308750a801.jsonl");
    auto side = chunk_side_paths(results);
    EXPECT_EQ(side.resume.filename(), "s12_290222308750a801.jsonl.resume.json");
    EXPECT_EQ(side.offset.filename(), "s12_290222308750a801.jsonl.qv.json");
}

// content and offset_file are optional so that a missing file can be tested. The expected start is
// the saved offset only when it falls on a line boundary inside the repaired file, and 0
// otherwise. had_results is true whenever a chunk file existed and was not restarted. An offset
// past the repaired end counts as damage. So do lines that are not whole records, as when writers
// interleave or a block reads back as zero bytes. Damage empties the file.
TEST(ChunkFiles, PrepareRepairsTheTailAndHoldsTheOffset) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no chunk file yet
        std::optional<std::string> offset_file;
        std::string after;
        std::uint64_t start;
        bool had_results;
        bool restarted = false;  // a damaged state: afresh, without the engine's side file
    };
    const Case cases[] = {
        {"new chunk", std::nullopt, R"({"offset": 7})", "", 0, false},
        {"complete lines", "{\"a\":1}\n{\"b\":2}\n", R"({"offset": 8})", "{\"a\":1}\n{\"b\":2}\n", 8, true},
        {"incomplete last line", "{\"a\":1}\n{\"b\":", R"({"offset": 8})", "{\"a\":1}\n", 8, true},
        {"single incomplete line", "{\"a\":", R"({"offset": 0})", "", 0, true},
        {"no offset file", "{\"a\":1}\n", std::nullopt, "{\"a\":1}\n", 0, true},
        {"broken offset file", "{\"a\":1}\n", "{off", "{\"a\":1}\n", 0, true},
        {"negative offset", "{\"a\":1}\n", R"({"offset": -5})", "{\"a\":1}\n", 0, true},
        {"empty chunk file", "", R"({"offset": 0})", "", 0, true},
        {"offset beyond the cut file", "{\"a\":1}\n{\"b\"", R"({"offset": 13})", "", 0, false, true},
        {"offset inside a cut line", "{\"a\":", R"({"offset": 3})", "", 0, false, true},
        {"two writers' lines interleaved", "{\"a\":1}\n{\"b\":{\"c\":3}\n2}\n", R"({"offset": 8})", "", 0, false, true},
        {"zeroed block", std::string("{\"a\":1}\n") + std::string(16, '\0') + "\n", R"({"offset": 8})", "", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own temporary folder, so files never carry over from one case to the
        // next.
        qv::test::TempDir dir;
        auto results = dir / "chunks" / "s3_abc.jsonl";
        auto side = chunk_side_paths(results);
        if (c.content) qv::test::write_file(results, *c.content);
        if (c.offset_file) qv::test::write_file(side.offset, *c.offset_file);
        // A stale resume file is planted in every case that must start afresh. The later check
        // then proves prepare_chunk_file deletes it, rather than it never having existed.
        if (!c.content || c.restarted) qv::test::write_file(side.resume, R"({"completed_inputs": ["stale"]})");

        auto prepared = prepare_chunk_file(results);

        EXPECT_EQ(prepared.results, results);
        EXPECT_EQ(qv::test::read_file(results), c.after);
        EXPECT_EQ(prepared.start_offset, c.start);
        EXPECT_EQ(prepared.had_results, c.had_results);
        EXPECT_EQ(prepared.restarted, c.restarted);
        EXPECT_TRUE(prepared.lock.held());
        if (!c.content || c.restarted) {  // a new chunk starts without stale side files
            EXPECT_FALSE(fs::exists(side.offset));
            EXPECT_FALSE(fs::exists(side.resume));
        }
    }
}

// A chunk path that became a folder is replaced by a fresh chunk file instead of failing every engine run.
TEST(ChunkFiles, AFolderInPlaceOfTheChunkFileIsReplaced) {
    qv::test::TempDir dir;
    auto results = dir / "chunks" / "s3_abc.jsonl";
    fs::create_directories(results / "inner");
    qv::test::write_file(results / "inner" / "x", "x");
    // The offset side path is a folder too. Afterwards it is gone, and the results path is an
    // empty regular file marked as restarted.
    fs::create_directories(chunk_side_paths(results).offset);
    auto prepared = prepare_chunk_file(results);
    EXPECT_TRUE(prepared.restarted);
    EXPECT_TRUE(fs::is_regular_file(results));
    EXPECT_FALSE(fs::exists(chunk_side_paths(results).offset));
    EXPECT_EQ(fs::file_size(results), 0u);
}

// One writer per chunk file: the lock is the file's own, so a second taker waits and then gives up, and
// a surviving engine recorded in the offset file is ended before the file is used again.
TEST(ChunkFiles, TheChunkLockHasOneHolderAndASurvivingEngineIsEnded) {
    qv::test::TempDir dir;
    auto results = dir / "chunks" / "s3_abc.jsonl";
    auto first = prepare_chunk_file(results);
    ASSERT_TRUE(first.lock.held());
    // The first holder still has the lock, so a 50 ms attempt returns an unheld lock.
    // prepare_chunk_file with the same wait throws filesystem_error instead of returning.
    EXPECT_FALSE(lock_chunk_file(results, std::chrono::milliseconds(50)).held());
    EXPECT_THROW(prepare_chunk_file(results, std::chrono::milliseconds(50)), fs::filesystem_error);
    // Assigning an empty ChunkLock releases the first lock, after which even a zero wait succeeds.
    first.lock = ChunkLock();
    EXPECT_TRUE(lock_chunk_file(results, std::chrono::milliseconds(0)).held());

    // An engine that holds the lock (it got it from the runner) and is recorded as the writer.
    auto taken = lock_chunk_file(results, std::chrono::milliseconds(0));
    ASSERT_TRUE(taken.held());
    platform::ProcessOptions po;
    po.argv = {"/bin/sleep", "60"};
    // The lock's descriptor is handed to the child, so the child keeps the file locked after the
    // parent drops its own ChunkLock. That is why the next 50 ms attempt fails.
    po.pass_fds = {taken.fd()};
    auto survivor = platform::Process::start(po, {});
    taken = ChunkLock();
    EXPECT_FALSE(lock_chunk_file(results, std::chrono::milliseconds(50)).held());
    ChunkOffsetWriter writer;
    writer.set_target(chunk_side_paths(results).offset);
    writer.set_engine(EngineRecord{survivor->pid(), survivor->start_time()});
    // The forced save writes the engine record, pid and start time, into the offset file, and
    // recorded_engine reads it back.
    ASSERT_TRUE(writer.save(0, true));
    EXPECT_EQ(recorded_engine(chunk_side_paths(results).offset)->pid, survivor->pid());

    // This prepare passes no wait and still gets the lock, because the recorded survivor is ended
    // first. The child then reports an exit within the sleep's own 60 seconds and is no longer
    // running.
    auto again = prepare_chunk_file(results);
    EXPECT_TRUE(again.lock.held());
    EXPECT_TRUE(survivor->wait_for(std::chrono::seconds(60)).has_value());
    EXPECT_FALSE(survivor->running());
}

// CHUNK_TAIL_REPAIR_BYTES bounds how far back from the end the repair looks for the last line
// feed. In the first case the only line feed is beyond that window. Nothing is cut, and with no
// offset file the start is 0.
TEST(ChunkFiles, TailRepairLooksAtTheLast16MiBOnly) {
    qv::test::TempDir dir;
    auto results = dir / "s1_big.jsonl";
    const std::string first = "{\"a\":1}\n";

    // The last line feed lies beyond the window: the file is left as it is.
    std::string long_tail(CHUNK_TAIL_REPAIR_BYTES + 10, 'x');
    qv::test::write_file(results, first + long_tail);
    EXPECT_EQ(fs::file_size(results), first.size() + long_tail.size());
    auto prepared = prepare_chunk_file(results);
    EXPECT_EQ(fs::file_size(results), first.size() + long_tail.size());
    EXPECT_EQ(prepared.start_offset, 0u);

    // Resetting to a default PreparedChunk releases the lock, so the next prepare does not wait on
    // it.
    prepared = PreparedChunk();  // lets go of the chunk file's lock

    // Inside the window: cut right after it, even in a file larger than the window.
    std::string body = "{\"y\":\"" + std::string(CHUNK_TAIL_REPAIR_BYTES, 'y') + "\"}\n";
    qv::test::write_file(results, first + body + "{\"partial\":");
    qv::test::write_file(chunk_side_paths(results).offset, R"({"offset": 8})");
    prepared = prepare_chunk_file(results);
    EXPECT_EQ(fs::file_size(results), first.size() + body.size());
    EXPECT_EQ(prepared.start_offset, 8u);
    EXPECT_FALSE(prepared.restarted);
}

// ManualClock drives the one-second limit through advance steps instead of real time. Without a
// target, save writes nothing and returns false.
TEST(ChunkFiles, OffsetIsWrittenAtMostOncePerSecondUnlessForced) {
    qv::test::TempDir dir;
    auto offset_file = dir / "s1_k.jsonl.qv.json";
    qv::ManualClock clock;
    ChunkOffsetWriter writer(clock);
    EXPECT_FALSE(writer.save(5));  // no persistent chunk: nothing to write
    writer.set_target(offset_file);

    struct Step {
        std::chrono::milliseconds advance;
        std::uint64_t offset;
        bool force;
        bool written;
        const char* file;
    };
    // The first three advances add up to 999 ms after the first write, so saves are refused. One
    // more millisecond reaches a full second. A forced write ignores the limit but restarts the
    // timer, so a save 500 ms later is refused.
    const Step steps[] = {
        {0ms, 10, false, true, R"({"offset": 10})"},     // first write of the run
        {400ms, 20, false, false, R"({"offset": 10})"},  // too soon
        {599ms, 30, false, false, R"({"offset": 10})"},  // 999 ms after the last write
        {1ms, 40, false, true, R"({"offset": 40})"},     // a full second
        {10ms, 50, true, true, R"({"offset": 50})"},     // forced at the chunk's end
        {500ms, 60, false, false, R"({"offset": 50})"},  // the forced write counts as the last one
    };
    for (const auto& s : steps) {
        clock.advance(s.advance);
        EXPECT_EQ(writer.save(s.offset, s.force), s.written) << s.offset;
        EXPECT_EQ(qv::test::read_file(offset_file), s.file) << s.offset;
    }
    EXPECT_FALSE(fs::exists(dir / "s1_k.jsonl.qv.json.tmp"));
    // processed_offset subtracts the second value from the first and stops at zero. So 100 − 30
    // gives 70, and 10 − 30 gives 0 instead of wrapping around.
    EXPECT_EQ(processed_offset(100, 30), 70u);
    EXPECT_EQ(processed_offset(10, 30), 0u);
}

// Uses the real chunk_dir(). A nullopt path does nothing. A single path removes only that results
// file, and s1_aaa with its side files stays. drop_session_chunks removes every "s1_" file, side
// files included, but keeps "s12_" files and unrelated names.
TEST(ChunkFiles, DropsOneChunkOrOneSessionOnly) {
    auto dir = chunk_dir();
    const std::vector<std::string> names = {"s1_aaa.jsonl",  "s1_aaa.jsonl.resume.json", "s1_aaa.jsonl.qv.json",
                                            "s1_bbb.jsonl",  "s12_aaa.jsonl",            "s12_aaa.jsonl.qv.json",
                                            "notes.txt"};
    for (const auto& n : names) qv::test::write_file(dir / n, "x");

    drop_chunk_files(std::nullopt);
    drop_chunk_files(dir / "s1_bbb.jsonl");
    EXPECT_FALSE(fs::exists(dir / "s1_bbb.jsonl"));
    EXPECT_TRUE(fs::exists(dir / "s1_aaa.jsonl"));

    drop_session_chunks(dir, 1);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"s12_aaa.jsonl", "s12_aaa.jsonl.qv.json", "notes.txt"}));

    drop_session_chunks(dir / "missing", 1);  // no folder: nothing happens
}

// Files aged 15 days and 14 days plus an hour are removed, and one aged 13 days is kept, measured
// from the given now. Side files are purged as well. A missing folder must not throw.
TEST(ChunkFiles, PurgeRemovesFilesOlderThanFourteenDays) {
    auto dir = chunk_dir();
    auto now = std::chrono::system_clock::now();
    const std::pair<const char*, std::chrono::hours> files[] = {
        {"s1_old.jsonl", 24h * 15}, {"s2_old.jsonl.qv.json", 24h * 14 + 1h}, {"s3_recent.jsonl", 24h * 13}};
    for (auto [name, age] : files) {
        qv::test::write_file(dir / name, "x");
        fs::last_write_time(dir / name, std::chrono::file_clock::from_sys(now - age));
    }
    purge_old_chunk_files(dir, now);
    EXPECT_FALSE(fs::exists(dir / "s1_old.jsonl"));
    EXPECT_FALSE(fs::exists(dir / "s2_old.jsonl.qv.json"));
    EXPECT_TRUE(fs::exists(dir / "s3_recent.jsonl"));
    purge_old_chunk_files(dir / "missing", now);
}

// Gives prefix+from through prefix+to, both ends included. For example, ("q", 21, 40) gives the
// twenty queries q21 to q40.
std::vector<std::string> queries(const std::string& prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The brace initialisers read as query count, completed count and skipped list. A done or skipped
// chunk of 20 moves 20 to 40, and a skipped chunk also adds its queries to the skipped list. Seven
// earlier-skipped queries plus 13 new ones move 20 to 33 and empty the list. Finishing q5 removes
// only q5. Skipping both again in the final pass keeps each once. The completed count is capped at
// the query count: 40 + 10 gives 45.
TEST(ResumeBookkeeping, AdvancePastDoneAndSkippedChunks) {
    struct Case {
        const char* name;
        ResumeProgress before;
        std::vector<std::string> chunk;
        bool skipped_now;
        std::size_t completed;
        std::vector<std::string> skipped;
    };
    const auto seven = queries("s", 1, 7);
    const Case cases[] = {
        {"done", {100, 20, {}}, queries("q", 21, 40), false, 40, {}},
        {"skipped", {100, 20, {}}, queries("q", 21, 40), true, 40, queries("q", 21, 40)},
        {"7 earlier skipped and 13 new", {100, 20, seven}, concat(seven, queries("q", 21, 33)), false, 33, {}},
        {"a skipped query finishes", {100, 40, {"q5", "q30"}}, {"q5"}, false, 40, {"q30"}},
        {"skipped again in the final pass", {100, 100, {"q5", "q30"}}, {"q5", "q30"}, true, 100, {"q5", "q30"}},
        {"never beyond the list", {45, 40, {}}, queries("q", 41, 50), false, 45, {}},
    };
    for (const auto& c : cases) {
        ResumeProgress p = c.before;
        advance_after_chunk(p, c.chunk, c.skipped_now);
        EXPECT_EQ(p.completed, c.completed) << c.name;
        EXPECT_EQ(p.skipped, c.skipped) << c.name;
    }
}

TEST(ResumeBookkeeping, StoredSessionStartsWithItsSkippedQueries) {
    const auto all = queries("q", 1, 100);
    // Stored skipped queries that are missing from the full list, like "gone", are dropped. The
    // rest run first, followed by the queries after the completed count: q3 and q7, then q46 to
    // q100.
    auto start = initial_pending(all, 45, {"q3", "gone", "q7"});
    EXPECT_EQ(start.progress.skipped, (std::vector<std::string>{"q3", "q7"}));
    EXPECT_EQ(start.pending, concat({"q3", "q7"}, queries("q", 46, 100)));
    EXPECT_EQ(start.progress.completed, 45u);
    EXPECT_EQ(start.progress.query_count, 100u);

    // A skipped query that also lies in the unprocessed rest runs once, first.
    auto fresh = initial_pending(queries("q", 1, 5), -4, {"q4"});
    EXPECT_EQ(fresh.progress.completed, 0u);
    EXPECT_EQ(fresh.pending, (std::vector<std::string>{"q4", "q1", "q2", "q3", "q5"}));
}

// A missing file, or a top-level value that is not an object, gives an empty list. Otherwise the
// entries keep their order and duplicates, and other keys are ignored.
TEST(ResumeBookkeeping, CompletedInputsOfTheSideFile) {
    qv::test::TempDir dir;
    auto side = dir / "x.resume.json";
    EXPECT_TRUE(completed_inputs(side).empty());
    qv::test::write_file(side, R"({"completed_inputs": ["a", "b", "a"], "other": 1})");
    EXPECT_EQ(completed_inputs(side), (std::vector<std::string>{"a", "b", "a"}));
    qv::test::write_file(side, "[1, 2]");
    EXPECT_TRUE(completed_inputs(side).empty());
}

}  // namespace
}  // namespace qv::scraper_manager
