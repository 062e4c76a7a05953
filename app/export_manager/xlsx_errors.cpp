#include "app/export_manager/xlsx_errors.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qv::export_manager {

void xlsx_fail(lxw_error error, std::string_view what) {
    const int err = errno;
    std::string text = "xlsx " + std::string(what) + ": " + lxw_strerror(error);
    // errno is only the disk's word for the library's file and archive steps.
    if (err == ENOSPC &&
        (error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE ||
         error == LXW_ERROR_ZIP_FILE_OPERATION || error == LXW_ERROR_ZIP_FILE_ADD || error == LXW_ERROR_ZIP_CLOSE))
        throw std::system_error(ENOSPC, std::generic_category(), text);
    throw std::runtime_error(text);
}

}  // namespace qv::export_manager
