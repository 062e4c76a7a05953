#pragma once
// A shared library loaded at run time by file name, unloaded when the object dies.
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::platform {

class SharedLibrary {
public:
    // Throws std::runtime_error naming the file and the system loader's reason.
    explicit SharedLibrary(const std::filesystem::path& file);
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The exported symbol's address, or nullptr when the library has none of that name.
    void* symbol(const char* name) const;

    // The platform's file name of a library: "lib<base>.so" here, "<base>.dll" on Windows.
    static std::string file_name(std::string_view base);

private:
    void* handle_ = nullptr;
};

}  // namespace qv::platform
