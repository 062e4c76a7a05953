#pragma once
#include <filesystem>
#include <string>

namespace qv::test {

// A fresh folder under the system temp folder, removed with its contents on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qv_test_");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points LOCALAPPDATA at a fresh temporary folder for the lifetime of the object and restores it after.
class ScopedAppData {
public:
    ScopedAppData();
    ~ScopedAppData();
    ScopedAppData(const ScopedAppData&) = delete;
    ScopedAppData& operator=(const ScopedAppData&) = delete;

    const std::filesystem::path& local_appdata() const { return dir_.path(); }
    std::filesystem::path qv_appdata() const { return dir_.path() / "Quorvane"; }

private:
    TempDir dir_;
    std::string previous_;
    bool had_previous_ = false;
};

// The tests folder of the source tree (fixtures and golden files).
std::filesystem::path source_dir();

// Gives every test of the program a fresh LOCALAPPDATA (call once from main, after InitGoogleTest).
void give_each_test_fresh_appdata();

// Writes a file, creating its folder.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace qv::test
