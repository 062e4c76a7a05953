/*
 * Tests find_wa_sender, which returns an argv of a node program and the wa_sender script plus a
 * working folder, or throws CompanionNotFound carrying NOT_FOUND_TEXT. It searches a list of base
 * folders for a bundled node and script pair first, and otherwise uses an own runtime path with
 * the first script found. Every program the test writes appends to one mark file when run, so the
 * closing check that the mark file is absent proves no candidate was ever started. PATH is pointed
 * at a folder holding its own node for the whole test, to show the locator never resolves a
 * runtime through the search path.
 */
#include "app/whatsapp_manager/locator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/whatsapp_manager/whatsapp_manager.h"
#include "support/temp_dir.h"
#include "tests/app/whatsapp_manager/bridge_support.h"

namespace qv::whatsapp_manager {
namespace {

namespace fs = std::filesystem;
using qv::test::TempDir;
using qv::test::write_file;

// A program that leaves a mark when it runs.
void write_marking_program(const fs::path& path, const fs::path& mark) {
    // The mark path sits inside single quotes so a blank in the temporary folder cannot split the
    // shell word, and mode 0755 makes the script pass any executable check.
    write_file(path, "#!/bin/sh\necho ran >> '" + mark.string() + "'\n");
    ::chmod(path.c_str(), 0755);
}

// Sets PATH for the lifetime of the object.
class ScopedPath {
public:
    // An unset PATH is saved as an empty string, so the destructor leaves PATH set to empty rather
    // than unset.
    explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

TEST(BridgeLocator, BundledPairThenOwnRuntimeNeverThePath) {
    TempDir dir;
    const fs::path mark = dir / "ran.txt";
    const fs::path both = dir / "both", script_only = dir / "script_only", empty = dir / "empty";
    write_marking_program(both / "tools" / "node" / "node", mark);
    write_file(both / "wa_sender" / "src" / "index.js", "");
    write_file(script_only / "wa_sender" / "src" / "index.js", "");
    fs::create_directories(empty);
    const fs::path own = dir / "runtime" / "node18";
    write_marking_program(own, mark);
    write_file(dir / "plain.bin", "");  // not executable
    // A node on the search path that must never be started.
    write_marking_program(dir / "pathbin" / "node", mark);
    // pathbin comes first, so a bare "node" resolved through PATH would reach the marking program
    // and create the mark file.
    ScopedPath path((dir / "pathbin").string() + ":/usr/bin:/bin");

    struct Case {
        const char* name;
        std::vector<fs::path> bases;
        std::string node_path;
        std::vector<std::string> argv;  // empty: not found
        fs::path working_dir;
    };
    const auto script = [](const fs::path& base) { return (base / "wa_sender" / "src" / "index.js").string(); };
    // A bundled pair in any base wins even over a valid own runtime, as the second case shows. A
    // base holding only the script uses node_path only when it is absolute, exists and is
    // executable, so bare names and relative paths both fail.
    const std::vector<Case> cases = {
        {"bundled pair", {both}, "", {(both / "tools/node/node").string(), script(both)}, both / "wa_sender"},
        {"second base has the pair", {script_only, both}, own.string(),
         {(both / "tools/node/node").string(), script(both)}, both / "wa_sender"},
        {"own runtime by absolute path", {empty, script_only}, own.string(), {own.string(), script(script_only)},
         script_only / "wa_sender"},
        {"bare name would go through PATH", {script_only}, "node", {}, {}},
        {"relative path", {script_only}, "pathbin/node", {}, {}},
        {"runtime not executable", {script_only}, (dir / "plain.bin").string(), {}, {}},
        {"runtime missing", {script_only}, (dir / "none").string(), {}, {}},
        {"no script anywhere", {empty}, own.string(), {}, {}},
        {"nothing set", {script_only}, "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expected argv means the case must throw, and the message must equal
        // NOT_FOUND_TEXT exactly.
        if (c.argv.empty()) {
            try {
                find_wa_sender(c.bases, c.node_path);
                ADD_FAILURE() << "found a companion";
            } catch (const CompanionNotFound& e) {
                EXPECT_EQ(std::string(e.what()), NOT_FOUND_TEXT);
            }
        } else {
            const auto found = find_wa_sender(c.bases, c.node_path);
            EXPECT_EQ(found.argv, c.argv);
            EXPECT_EQ(found.working_dir, c.working_dir);
        }
    }

    // A connect that finds nothing fails with the locator's text and starts nothing.
    TempDir session;
    WhatsAppManagerOptions o;
    // The locator is swapped so connect always fails, because "node" is a bare name and
    // script_only holds no bundled runtime.
    o.locate = [&] { return find_wa_sender({script_only}, "node"); };
    WhatsAppManager m(session / "s", nullptr, "90", o);
    qv::test::EventLog log(m.event_queue());
    m.connect();
    EXPECT_EQ(m.state(), WAState::ERROR);
    EXPECT_TRUE(m.cleanup_done());
    // The error line is the manager's own prefix followed by the locator's exception text.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"status WhatsApp motoru baslatiliyor...",
                                                     "error wa_sender bulunamadi: " + std::string(NOT_FOUND_TEXT)}));
    EXPECT_FALSE(fs::exists(mark));
}

// In a build tree the program's own bases are the build folder, where the stand-in lies.
TEST(BridgeLocator, FindsTheStandInOfTheBuild) {
    // Called without arguments, the locator searches the program's own bases, which in a build
    // tree is build_products_dir.
    const auto found = find_wa_sender();
    ASSERT_EQ(found.argv.size(), 2u);
    EXPECT_EQ(fs::path(found.argv[0]), paths::build_products_dir() / "tools" / "node" / "node");
    EXPECT_EQ(fs::path(found.argv[1]), paths::build_products_dir() / "wa_sender" / "src" / "index.js");
}

}  // namespace
}  // namespace qv::whatsapp_manager
