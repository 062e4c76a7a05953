/*
 * Tests the file-safety layer of the export: check_writable's refusals made before writing,
 * AtomicTarget's write-to-a-temporary-file-then-rename commit, tick's periodic progress and cancel
 * polling, and the Turkish texts the errors carry. FaultyFileOps injects errno values into access,
 * open, create, rename and write, so each failure path runs against a real temporary directory.
 * The tests then list that directory to show the target is intact and no temporary or probe file
 * remains.
 */
#include "app/export_manager/safe_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "app/export_manager/export_errors.h"
#include "support/faulty_file_ops.h"
#include "support/temp_dir.h"

namespace qv::export_manager {
namespace {

namespace fs = std::filesystem;
using qv::test::FaultyFileOps;

// These must match the library's texts exactly, since tests compare what() against them.
const std::string kLocked = "Dosya başka bir programda (ör. Excel) açık. Kapatıp tekrar deneyin.";
const std::string kReadOnly = "Dosya salt okunur. Başka bir ad ya da klasör seçin.";
const std::string kFolder = "Bu klasöre yazılamıyor. Başka bir klasör seçin.";
const std::string kDiskFull = "Diskte yeterli boş alan yok. Yer açıp tekrar deneyin.";

// Sorted so comparisons do not depend on directory order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The text of the ExportTargetError that `fn` throws, or none when it returns.
template <class Fn>
std::optional<std::string> target_error(Fn&& fn) {
    // Only ExportTargetError is caught; any other exception escapes and fails the test.
    try {
        fn();
    } catch (const ExportTargetError& e) {
        return e.what();
    }
    return std::nullopt;
}

TEST(CheckWritable, RefusesWithTheTextThatFitsAndLeavesNoProbeBehind) {
    struct Case {
        const char* name;
        bool target_exists;
        FaultyFileOps ops;
        std::optional<std::string> want;
    };
    // Each argument is the errno for one step, and zero means that step succeeds.
    auto ops = [](int access, int open_rw, int create) {
        FaultyFileOps o;
        o.access_error = access;
        o.open_rw_error = open_rw;
        o.create_error = create;
        return o;
    };
    // An access error on an existing file reads as read-only, whether EACCES or EROFS. EACCES on
    // opening it reads as locked, while other open errors are not turned into a refusal. Failing
    // to create the probe for a new file reads as the folder text.
    const Case cases[] = {
        {"new file", false, ops(0, 0, 0), std::nullopt},
        {"existing file", true, ops(0, 0, 0), std::nullopt},
        {"read-only file", true, ops(EACCES, 0, 0), kReadOnly},
        {"file on a read-only disk", true, ops(EROFS, 0, 0), kReadOnly},
        {"locked file", true, ops(0, EACCES, 0), kLocked},
        {"open refused otherwise", true, ops(0, EIO, 0), std::nullopt},
        {"protected folder", false, ops(0, 0, EACCES), kFolder},
        {"read-only disk, new file", false, ops(0, 0, EROFS), kFolder},
        // Access is only asked of a file that exists.
        {"new file, access would refuse", false, ops(EACCES, EACCES, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::test::TempDir dir;
        const fs::path target = dir / "liste.xlsx";
        if (c.target_exists) qv::test::write_file(target, "earlier");
        EXPECT_EQ(target_error([&] { check_writable(target, c.ops); }), c.want);
        // The probe file is removed in every case, refused or not.
        EXPECT_EQ(names_in(dir.path()), c.target_exists ? std::vector<std::string>{"liste.xlsx"}
                                                        : std::vector<std::string>{});
    }
}

TEST(CheckWritable, MissingFolderIsTheFolderText) {
    qv::test::TempDir dir;
    // A parent folder that does not exist also gives the folder text.
    EXPECT_EQ(target_error([&] { check_writable(dir / "yok/liste.xml"); }), kFolder);
}

TEST(AtomicTarget, TemporaryNameSitsBesideTheTarget) {
    qv::test::TempDir dir;
    // 46 code points, so the first 40 are kept: ı followed by 39 a's, and truncation counts code
    // points, so the two-byte ı is kept whole.
    const std::string stem = "ı" + std::string(45, 'a');  // 46 code points, the first one two bytes long
    AtomicTarget target(dir / (stem + ".xlsx"));
    const std::string name = target.temp_path().filename().string();
    EXPECT_EQ(target.temp_path().parent_path(), dir.path());
    // The name is "~", the first 40 code points, "_", eight more characters, then ".tmp" and the
    // target's extension.
    const std::string prefix = "~ı" + std::string(39, 'a') + "_";
    ASSERT_EQ(name.size(), prefix.size() + 8 + std::string(".tmp.xlsx").size()) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.substr(name.size() - 9), ".tmp.xlsx");
    // The constructor already creates the temporary file.
    EXPECT_TRUE(fs::exists(target.temp_path()));
}

TEST(AtomicTarget, CommitReplacesAndFailureKeepsTheEarlierTarget) {
    qv::test::TempDir dir;
    const fs::path path = dir / "liste.xml";
    qv::test::write_file(path, "earlier");
    {
        AtomicTarget target(path);
        // Destruction without commit removes the temporary file and leaves the earlier target
        // untouched.
        qv::test::write_file(target.temp_path(), "half");
        // Leaves the block without commit: a failure or a cancel.
    }
    EXPECT_EQ(qv::test::read_file(path), "earlier");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"liste.xml"});
    {
        AtomicTarget target(path);
        qv::test::write_file(target.temp_path(), "new");
        target.commit();
        EXPECT_TRUE(target.committed());
    }
    EXPECT_EQ(qv::test::read_file(path), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"liste.xml"});
}

TEST(AtomicTarget, RefusedRenameGivesTheLockedTextAndRemovesTheTemporaryFile) {
    struct Case {
        int rename_error;
        bool target_error;
    };
    // EACCES and EPERM on rename become the locked text, while EXDEV surfaces as a plain
    // system_error. The checks below run while target is still alive, so commit itself must have
    // removed the temporary file.
    for (const Case c : {Case{EACCES, true}, Case{EPERM, true}, Case{EXDEV, false}}) {
        qv::test::TempDir dir;
        const fs::path path = dir / "liste.csv";
        qv::test::write_file(path, "earlier");
        FaultyFileOps ops;
        ops.rename_error = c.rename_error;
        AtomicTarget target(path, ops);
        qv::test::write_file(target.temp_path(), "new");
        if (c.target_error) {
            EXPECT_EQ(target_error([&] { target.commit(); }), kLocked);
        } else {
            EXPECT_THROW(target.commit(), std::system_error);
        }
        EXPECT_FALSE(target.committed());
        EXPECT_EQ(qv::test::read_file(path), "earlier");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"liste.csv"});
    }
}

TEST(AtomicTarget, UncreatableTemporaryFileIsTheFolderText) {
    qv::test::TempDir dir;
    FaultyFileOps ops;
    ops.create_error = EACCES;
    // Failing to create the temporary file in the constructor throws the folder text.
    EXPECT_EQ(target_error([&] { AtomicTarget target(dir / "a.xml", ops); }), kFolder);
}

TEST(AtomicTarget, FullDiskWhileWritingKeepsTheTargetAndReadsAsDiskFull) {
    qv::test::TempDir dir;
    const fs::path path = dir / "liste.xml";
    qv::test::write_file(path, "earlier");
    FaultyFileOps ops;
    ops.write_error = ENOSPC;
    // The first ten bytes succeed and the eleventh fails with ENOSPC, so the second write throws.
    ops.fail_after_bytes = 10;
    std::string text;
    try {
        AtomicTarget target(path, ops);
        auto out = ops.open_output(target.temp_path());
        out->write("0123456789");
        out->write("x");
        target.commit();
    } catch (const std::exception& e) {
        // The exception is raised while target unwinds, and friendly_error maps ENOSPC to the
        // disk-full text.
        text = friendly_error(e);
    }
    EXPECT_EQ(text, kDiskFull);
    EXPECT_EQ(qv::test::read_file(path), "earlier");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"liste.xml"});
}

TEST(Tick, AsksAndReportsOnlyAtMultiplesOfTheInterval) {
    struct Case {
        std::int64_t i, every;
        bool acts;
    };
    // Acts only when i is a multiple of every: 500 and 1000 for an interval of 500, 200 but not
    // 300 for 200.
    const Case cases[] = {{1, 500, false}, {499, 500, false}, {500, 500, true}, {501, 500, false},
                          {1000, 500, true}, {200, 200, true}, {300, 200, false}};
    for (const Case& c : cases) {
        int asked = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> reported;
        tick(c.i, 7000, [&](std::int64_t d, std::int64_t t) { reported.emplace_back(d, t); },
             [&] { return ++asked, false; }, c.every);
        EXPECT_EQ(asked, c.acts ? 1 : 0) << c.i;
        EXPECT_EQ(reported.size(), c.acts ? 1u : 0u) << c.i;
        if (c.acts) {
            EXPECT_EQ(reported[0], std::make_pair(c.i, std::int64_t{7000}));
        }
    }
    // A cancel is raised before the progress is reported; no callbacks at all is fine.
    int reported = 0;
    // No interval is given here, so the default applies and fires at 500.
    EXPECT_THROW(tick(500, 600, [&](auto, auto) { ++reported; }, [] { return true; }), ExportCancelled);
    EXPECT_EQ(reported, 0);
    // Both callbacks may be null.
    EXPECT_NO_THROW(tick(500, 600, nullptr, nullptr));
}

TEST(Tick, A499RecordLoopIsNeverInterruptedButTheFinalCheckHonoursTheCancel) {
    int asked = 0;
    const CancelProbe cancel = [&] { return ++asked, true; };
    // The default interval is never reached within 1..499, so the cancel probe is not asked.
    for (std::int64_t i = 1; i <= 499; ++i) tick(i, 499, nullptr, cancel);
    EXPECT_EQ(asked, 0);
    // check_cancel asks unconditionally, so a final check after a short loop still catches the
    // cancel.
    EXPECT_THROW(check_cancel(cancel), ExportCancelled);
    EXPECT_NO_THROW(check_cancel(nullptr));
}

TEST(ExportEmpty, CarriesTheDefaultOrTheGivenText) {
    EXPECT_STREQ(ExportEmpty().what(), "Dışa aktarılacak kayıt yok. Dosya oluşturulmadı.");
    EXPECT_STREQ(ExportEmpty("Seçili kayıt yok.").what(), "Seçili kayıt yok.");
    // An empty text falls back to the default message.
    EXPECT_STREQ(ExportEmpty("").what(), "Dışa aktarılacak kayıt yok. Dosya oluşturulmadı.");
    // ExportEmpty is an invalid_argument, and friendly_error returns its text unchanged.
    const std::invalid_argument& as_value_error = ExportEmpty();
    EXPECT_EQ(friendly_error(as_value_error), "Dışa aktarılacak kayıt yok. Dosya oluşturulmadı.");
}

}  // namespace
}  // namespace qv::export_manager
