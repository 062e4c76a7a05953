#pragma once
// The failure kinds of the export writers, the user-facing text of any export failure, and the two small
// rules around a three-format export (its target paths and the failed entries of its result map).
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::export_manager {

// The formats of a three-format export, in the order they are written.
inline constexpr std::string_view EXPORT_ALL_EXTS[] = {"xlsx", "xml", "pdf"};
// Marks a failed format in a result map: the prefix, then the failure text.
inline constexpr std::string_view ERROR_PREFIX = "HATA: ";

// Ends a writer or export job whose cancellation test answered true. Carries no data.
class ExportCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "export cancelled"; }
};

// Nothing to write: raised before the target is touched, so no empty file is created.
class ExportEmpty : public std::invalid_argument {
public:
    // The translated "nothing to export" text.
    ExportEmpty();
    explicit ExportEmpty(const std::string& text);
};

// A target that cannot be written; its text is shown to the user unchanged.
class ExportTargetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The translated text shown for an export failure, by the first rule that fits: a target error's own text;
// another permission error: the locked-file text; a full disk: the disk-full text; else the message.
// Never throws.
std::string friendly_error(const std::exception& error) noexcept;
std::string friendly_error(const std::exception_ptr& error) noexcept;

// Access denied or not permitted.
bool is_permission(const std::error_code& code);

// An ordered map from format to value, in insertion order.
using FormatMap = std::vector<std::pair<std::string, std::string>>;

// folder/base.xlsx, folder/base.xml, folder/base.pdf, in this order. Touches no file.
std::vector<std::pair<std::string, std::filesystem::path>> export_all_paths(const std::filesystem::path& folder,
                                                                             std::string_view base_name);

// The failed entries of a result map (format -> path, or ERROR_PREFIX + text) as format -> text without
// the prefix, in the map's order.
FormatMap export_all_failed(const FormatMap& results);

}  // namespace qv::export_manager
