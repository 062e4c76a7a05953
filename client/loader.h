#pragma once
// Loads the client library at run time and hands out its function table:
//   qv::client::Library lib(dir / qv::client::Library::file_name());
//   qv::client::Verdict v = lib->classify(response);
// The program needs nothing of the library at link time; the file is opened by the program's one
// run-time loader, platform::SharedLibrary.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/platform/shared_library.h"
#include "client/table.h"

namespace qv::client {

class Library {
public:
    // The platform's file name of the library: "libclient.so" here, "client.dll" on Windows.
    static std::string file_name() { return platform::SharedLibrary::file_name("client"); }

    // Throws std::runtime_error when the file cannot be loaded or holds no table this program can use.
    explicit Library(const std::filesystem::path& file) : library_(open(file)) {
        const auto entry = reinterpret_cast<const Table* (*)()>(library_.symbol(TABLE_ENTRY_POINT));
        if (!entry) fail(file, std::string("has no entry point ") + TABLE_ENTRY_POINT);
        table_ = entry();
        if (!table_) fail(file, "returned no function table");
        if (table_->version != TABLE_VERSION) {
            fail(file, "has table version " + std::to_string(table_->version) + ", expected " +
                           std::to_string(TABLE_VERSION));
        }
        if (table_->size < sizeof(Table)) {
            fail(file, "has a table of " + std::to_string(table_->size) + " bytes, expected at least " +
                           std::to_string(sizeof(Table)));
        }
    }

    Library(Library&& other) noexcept
        : library_(std::move(other.library_)), table_(std::exchange(other.table_, nullptr)) {}
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            library_ = std::move(other.library_);
            table_ = std::exchange(other.table_, nullptr);
        }
        return *this;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Objects that run the library's code (such as clients) must be gone before it is unloaded.
    ~Library() = default;

    const Table& table() const { return *table_; }
    const Table* operator->() const { return table_; }

private:
    static platform::SharedLibrary open(const std::filesystem::path& file) {
        try {
            return platform::SharedLibrary(file);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(std::string("client library: ") + e.what());
        }
    }

    [[noreturn]] static void fail(const std::filesystem::path& file, const std::string& why) {
        // The library is unloaded by the member's destructor as the exception leaves the constructor.
        throw std::runtime_error("client library " + file.string() + " " + why);
    }

    platform::SharedLibrary library_;
    const Table* table_ = nullptr;
};

}  // namespace qv::client
