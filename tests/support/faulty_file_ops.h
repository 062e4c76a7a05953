#pragma once
// File operations that refuse on demand, for the safe-writing paths that a test machine running as root
// never reaches (read-only and locked files, protected folders, a full disk).
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "app/export_manager/safe_write.h"

namespace qv::test {

class FaultyFileOps : public export_manager::FileOps {
public:
    // errno values to answer with; 0 does the operation for real.
    int access_error = 0;
    int open_rw_error = 0;
    int create_error = 0;
    int rename_error = 0;
    // The write that fails with `write_error` once `fail_after_bytes` bytes went through (0: the first).
    int write_error = 0;
    std::uint64_t fail_after_bytes = 0;

    mutable int open_rw_calls = 0;

    std::error_code check_access(const std::filesystem::path& file) const override {
        if (access_error) return {access_error, std::generic_category()};
        return FileOps::check_access(file);
    }
    std::error_code open_read_write(const std::filesystem::path& file) const override {
        ++open_rw_calls;
        if (open_rw_error) return {open_rw_error, std::generic_category()};
        return FileOps::open_read_write(file);
    }
    std::error_code create_unique(const std::filesystem::path& folder, std::string_view prefix,
                                  std::string_view suffix, std::filesystem::path& created) const override {
        if (create_error) return {create_error, std::generic_category()};
        return FileOps::create_unique(folder, prefix, suffix, created);
    }
    std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) const override {
        if (rename_error) return {rename_error, std::generic_category()};
        return FileOps::rename_over(from, to);
    }
    std::unique_ptr<export_manager::OutputFile> open_output(const std::filesystem::path& file) const override {
        auto real = FileOps::open_output(file);
        if (!write_error) return real;
        return std::make_unique<Failing>(std::move(real), write_error, fail_after_bytes);
    }

private:
    class Failing final : public export_manager::OutputFile {
    public:
        Failing(std::unique_ptr<export_manager::OutputFile> real, int error, std::uint64_t budget)
            : real_(std::move(real)), error_(error), budget_(budget) {}
        void write(std::string_view bytes) override {
            if (bytes.size() > budget_) throw std::system_error(error_, std::generic_category(), "write");
            budget_ -= bytes.size();
            real_->write(bytes);
        }
        void close() override { real_->close(); }

    private:
        std::unique_ptr<export_manager::OutputFile> real_;
        int error_;
        std::uint64_t budget_;
    };
};

}  // namespace qv::test
