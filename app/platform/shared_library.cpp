#include "app/platform/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <utility>

namespace qv::platform {

SharedLibrary::SharedLibrary(const std::filesystem::path& file) {
    // RTLD_LOCAL: the library's own copies of shared helpers stay out of the program's symbol space.
    // RTLD_NODELETE: its code stays mapped when the last handle goes, since a background request may
    // still run inside it then (at exit, most of all).
    handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error("cannot load " + file.string() + ": " + (reason ? reason : "unknown reason"));
    }
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void* SharedLibrary::symbol(const char* name) const {
    return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

std::string SharedLibrary::file_name(std::string_view base) {
    return "lib" + std::string(base) + ".so";
}

}  // namespace qv::platform
