/*
 * Test helpers for scratch folders, a per-test LOCALAPPDATA, and whole-file reads and writes.
 * TempDir makes a unique folder with mkdtemp and removes it recursively on destruction.
 * ScopedAppData owns a TempDir, points LOCALAPPDATA at it, and puts the earlier value back
 * afterwards. A gtest listener makes one ScopedAppData at each test start and drops it at each
 * test end.
 */
#include "support/temp_dir.h"

#include "qv_test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace qv::test {

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp rewrites the six trailing X characters in place, so the pattern must end with them
    // and be a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

ScopedAppData::ScopedAppData() {
    // An unset variable and one set to empty are told apart, so the destructor restores exactly
    // what was there.
    if (const char* v = std::getenv("LOCALAPPDATA")) {
        had_previous_ = true;
        previous_ = v;
    }
    setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
}

ScopedAppData::~ScopedAppData() {
    if (had_previous_)
        setenv("LOCALAPPDATA", previous_.c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");
}

std::filesystem::path source_dir() { return QV_TEST_SOURCE_DIR; }

namespace {

class FreshAppData : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { scope_ = std::make_unique<ScopedAppData>(); }
    // Resetting here deletes the folder and restores the variable before the next test's start
    // makes a new one.
    void OnTestEnd(const testing::TestInfo&) override { scope_.reset(); }
    std::unique_ptr<ScopedAppData> scope_;
};

}  // namespace

void give_each_test_fresh_appdata() {
    testing::UnitTest::GetInstance()->listeners().Append(new FreshAppData);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << bytes;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace qv::test
