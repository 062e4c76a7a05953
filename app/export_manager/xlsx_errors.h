#pragma once
// Failures of the spreadsheet library as exceptions that carry its own text.
#include <xlsxwriter.h>

#include <string_view>

namespace qv::export_manager {

// Throws "xlsx <what>: <library text>"; a full disk while writing the file is the operating-system error
// it is (std::system_error with ENOSPC), anything else a std::runtime_error.
[[noreturn]] void xlsx_fail(lxw_error error, std::string_view what);

inline void xlsx_check(lxw_error error, std::string_view what) {
    if (error != LXW_NO_ERROR) xlsx_fail(error, what);
}

}  // namespace qv::export_manager
