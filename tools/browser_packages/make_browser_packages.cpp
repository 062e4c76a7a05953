// Makes the stand-in browser component packages and a header with their SHA-256 digests.
//
//   make_browser_packages <shipped dir> <server dir> <header>
//
// Each package holds the key files the installer checks for. A component that accepts two digests gets
// a second variant with one extra file. The first variant of a shipped component goes to the shipped
// folder (beside the program); every variant goes to the server folder (what the vendor host serves).
// Entry times are fixed, so the packages and their digests are the same on every build.
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/browser_setup/component_layout.h"
#include "app/common/crypto.h"

namespace fs = std::filesystem;
namespace layout = qv::browser_setup::layout;

namespace {

constexpr time_t kEntryTime = 315532800;  // 1980-01-01, the earliest time a zip entry can hold

void add_entry(zip_t* archive, const std::string& name, const std::string& content) {
    // libzip copies nothing until zip_close: the buffer must outlive the archive handle, so it is
    // handed over with freep = 1.
    char* copy = static_cast<char*>(std::malloc(content.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::copy(content.begin(), content.end(), copy);
    zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
    if (source == nullptr) {
        std::free(copy);
        throw std::runtime_error(zip_strerror(archive));
    }
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw std::runtime_error(zip_strerror(archive));
    }
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kEntryTime, 0);
}

void write_package(const fs::path& path, const layout::ComponentSpec& component, bool second_variant) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
    try {
        for (const std::string_view key : component.keys) {
            if (key.empty()) continue;
            add_entry(archive, std::string(key),
                      "stand-in " + std::string(component.name) + ": " + std::string(key) + "\n");
        }
        if (second_variant) add_entry(archive, "VARIANT", "b\n");
    } catch (...) {
        zip_discard(archive);
        throw;
    }
    if (zip_close(archive) != 0) {
        const std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string() + ": " + message);
    }
}

std::string upper_digest(const fs::path& path) {
    std::string hex = qv::crypto::sha256_file_hex(path);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_browser_packages <shipped dir> <server dir> <header>\n";
        return 2;
    }
    const fs::path shipped_dir = fs::absolute(argv[1]);
    const fs::path server_dir = fs::absolute(argv[2]);
    const fs::path header = argv[3];
    try {
        std::ostringstream out;
        out << "#pragma once\n// Written by make_browser_packages at build time: the stand-in packages and the digests\n"
               "// the installer accepts for them.\n#include <array>\n#include <string_view>\n\n"
               "namespace qv::browser_setup::built {\n\n"
            << "inline constexpr std::string_view SHIPPED_DIR = " << quoted(shipped_dir.string()) << ";\n"
            << "inline constexpr std::string_view SERVER_DIR = " << quoted(server_dir.string()) << ";\n\n"
            << "struct PackageDigests {\n    std::string_view zip;\n    std::array<std::string_view, 2> sha256;\n};\n\n"
            << "inline constexpr PackageDigests PACKAGE_DIGESTS[] = {\n";
        for (const auto& component : layout::COMPONENT_SPECS) {
            const std::string zip = std::string(component.name) + ".zip";
            std::string digests[2];
            for (int variant = 0; variant < component.digest_count; ++variant) {
                const fs::path server_copy =
                    server_dir / (variant == 0 ? zip : std::string(component.name) + ".variant-b.zip");
                write_package(server_copy, component, variant == 1);
                digests[variant] = upper_digest(server_copy);
            }
            if (component.bundled) {
                fs::create_directories(shipped_dir);
                fs::copy_file(server_dir / zip, shipped_dir / zip, fs::copy_options::overwrite_existing);
            }
            out << "    {" << quoted(zip) << ", {" << quoted(digests[0]) << ", " << quoted(digests[1]) << "}},\n";
        }
        out << "};\n\n}  // namespace qv::browser_setup::built\n";

        // Rewrite the header only when it changes, so the installer is not rebuilt for nothing.
        const std::string text = out.str();
        std::ifstream existing(header, std::ios::binary);
        const std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
        if (old != text) {
            fs::create_directories(header.parent_path());
            std::ofstream file(header, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file) throw std::runtime_error("cannot write " + header.string());
        }
    } catch (const std::exception& e) {
        std::cerr << "make_browser_packages: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
