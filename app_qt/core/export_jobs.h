#pragma once
// The standard export flow that the scraping page and the past-sessions window follow: count the records
// without reading them, warn before a very large PDF, probe the targets, then read and write in the one
// background job with progress and cancel and record the export in the history. Every text of the flow
// is here; a caller adds only the file name and its success message.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app/export_manager/export_all.h"
#include "app_qt/core/jobs.h"

namespace qv::export_jobs {

// Above this many records a PDF is only written after the user agrees.
inline constexpr std::int64_t PDF_ROW_WARN = 20'000;

// The history's name of a format: "excel" for xlsx, else the format itself.
std::string history_format(std::string_view ext);

// The records of the sessions by the store's count query; a session whose count fails adds nothing.
std::int64_t count_records(const std::vector<std::int64_t>& session_ids);

// True to go on: at once up to PDF_ROW_WARN records, else when the user agrees ("Vazgeç" is the default).
bool ask_large_pdf(QWidget* parent, std::int64_t n);

// The formats of a three-format export and those skipped: all up to PDF_ROW_WARN records; above, the PDF
// only when the user agrees ("PDF'i atla" is the default).
struct FormatChoice {
    std::vector<std::string> formats;
    QStringList skipped;
};
FormatChoice all_formats(QWidget* parent, std::int64_t n);

// True when every path can be written; else shows "Kaydedilemedi" with the first refusal's text.
bool targets_ok(QWidget* parent, const std::vector<std::filesystem::path>& paths,
                const export_manager::FileOps* ops = nullptr);

// What a job gives back: the record count (0: nothing to export, no file written), the target path of one
// format or the result map of all three, and the sessions left out because they could not be read.
struct JobResult {
    std::int64_t count = 0;
    std::optional<std::string> path;
    std::optional<export_manager::FormatMap> results;
    std::vector<std::pair<Json, std::string>> unread;  // (session id, failure)
};

// What tests replace: the writers, the file operations and the clock.
struct JobSeams {
    std::optional<export_manager::ExportFuncs> funcs;  // none: the standard writers
    const export_manager::FileOps* file_ops = nullptr;
    const Clock* clock = nullptr;
};

using Job = std::function<JobResult(ui_kit::JobCtl&)>;

// The job function for run_busy with progress. `format`: "xlsx", "xml", "pdf", or "all" (then `target` is
// the folder, `base_name` the stem of the three files, and `formats` optionally limits them). Built on the
// GUI thread with everything bound, so the worker loads nothing.
Job load_and_write(std::vector<std::int64_t> session_ids, std::string format, std::filesystem::path target,
                   std::string base_name = {}, std::optional<std::vector<std::string>> formats = std::nullopt,
                   JobSeams seams = {});

// The text the callers show in their error box.
QString error_text(const std::exception_ptr& error);

// For a job that left sessions out: "{k} oturum okunamadı; …" with the first ten as bullets; empty when
// every session was read.
QString unread_sessions_text(const JobResult& result);

}  // namespace qv::export_jobs
