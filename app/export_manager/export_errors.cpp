/*
 * Maps export failures to the texts shown to the user, and builds the target paths and failure
 * list of a three-format export. friendly_error tests the exception's type and error code in a
 * fixed order and falls back to its message. The paths follow the EXPORT_ALL_EXTS order, and
 * failures are recognised by the ERROR_PREFIX mark.
 */
#include "app/export_manager/export_errors.h"

#include <system_error>

#include "app/common/i18n.h"

namespace qv::export_manager {

bool is_permission(const std::error_code& code) {
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

namespace {

bool is_disk_full(const std::error_code& code) {
    if (code == std::errc::no_space_on_device) return true;
#ifdef _WIN32
    // ERROR_HANDLE_DISK_FULL and ERROR_DISK_FULL.
    if (code.category() == std::system_category() && (code.value() == 39 || code.value() == 112)) return true;
#endif
    return false;
}

}  // namespace

ExportEmpty::ExportEmpty() : ExportEmpty(qv::tr("Dışa aktarılacak kayıt yok. Dosya oluşturulmadı.")) {}

// An empty text is replaced by the default translated message.
ExportEmpty::ExportEmpty(const std::string& text)
    : std::invalid_argument(text.empty() ? qv::tr("Dışa aktarılacak kayıt yok. Dosya oluşturulmadı.") : text) {}

std::string friendly_error(const std::exception& error) noexcept {
    try {
        if (const auto* target = dynamic_cast<const ExportTargetError*>(&error)) return target->what();
        if (const auto* sys = dynamic_cast<const std::system_error*>(&error)) {
            if (is_permission(sys->code()))
                return qv::tr("Dosya başka bir programda (ör. Excel) açık. Kapatıp tekrar deneyin.");
            if (is_disk_full(sys->code())) return qv::tr("Diskte yeterli boş alan yok. Yer açıp tekrar deneyin.");
        }
        return error.what();
    } catch (...) {
        return {};
    }
}

std::string friendly_error(const std::exception_ptr& error) noexcept {
    // A null pointer gives an empty text. A thrown value not derived from std::exception gets a
    // fixed text.
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return friendly_error(e);
    } catch (...) {
        return "unknown error";
    }
}

std::vector<std::pair<std::string, std::filesystem::path>> export_all_paths(const std::filesystem::path& folder,
                                                                             std::string_view base_name) {
    std::vector<std::pair<std::string, std::filesystem::path>> paths;
    for (std::string_view ext : EXPORT_ALL_EXTS) {
        std::string name(base_name);
        name += '.';
        name += ext;
        // The name goes through std::u8string so its bytes are read as UTF-8 rather than in the
        // platform's narrow encoding.
        paths.emplace_back(std::string(ext), folder / std::filesystem::path(std::u8string(name.begin(), name.end())));
    }
    return paths;
}

FormatMap export_all_failed(const FormatMap& results) {
    FormatMap failed;
    for (const auto& [ext, value] : results) {
        // Only prefixed entries count as failures; the prefix is cut off, leaving the friendly
        // text.
        if (value.starts_with(ERROR_PREFIX)) failed.emplace_back(ext, value.substr(ERROR_PREFIX.size()));
    }
    return failed;
}

}  // namespace qv::export_manager
