#pragma once
// Loads the client library at run time and hands out its function table:
//   qv::client::Library lib(dir / qv::client::Library::FILE_NAME);
//   qv::client::Verdict v = lib->classify(response);
// Header-only, so that the program needs nothing of the library at link time.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "client/table.h"

namespace qv::client {

class Library {
public:
#if defined(_WIN32)
    static constexpr const char* FILE_NAME = "client.dll";
#else
    static constexpr const char* FILE_NAME = "libclient.so";
#endif

    // Throws std::runtime_error when the file cannot be loaded or holds no table this program can use.
    explicit Library(const std::filesystem::path& file) {
#if defined(_WIN32)
        handle_ = LoadLibraryW(file.c_str());
        if (!handle_) fail(file, "cannot be loaded (error " + std::to_string(GetLastError()) + ")");
        auto entry = reinterpret_cast<const Table* (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), TABLE_ENTRY_POINT));
#else
        handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) fail(file, std::string("cannot be loaded: ") + dlerror());
        auto entry = reinterpret_cast<const Table* (*)()>(dlsym(handle_, TABLE_ENTRY_POINT));
#endif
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
        : handle_(std::exchange(other.handle_, nullptr)), table_(std::exchange(other.table_, nullptr)) {}
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
            table_ = std::exchange(other.table_, nullptr);
        }
        return *this;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Objects that run the library's code (such as clients) must be gone before it is unloaded.
    ~Library() { close(); }

    const Table& table() const { return *table_; }
    const Table* operator->() const { return table_; }

private:
    [[noreturn]] void fail(const std::filesystem::path& file, const std::string& why) {
        close();
        throw std::runtime_error("client library " + file.string() + " " + why);
    }

    void close() noexcept {
        if (!handle_) return;
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
        handle_ = nullptr;
        table_ = nullptr;
    }

    void* handle_ = nullptr;
    const Table* table_ = nullptr;
};

}  // namespace qv::client
