/*
 * Supplies the steps of the standard export: counting records through the store's count query, the
 * large-PDF questions, probing targets before writing, and the background job that reads the
 * sessions and writes one format or all three. load_and_write translates its stage texts and fills
 * in default writers on the GUI thread, then returns a lambda holding copies of its arguments. The
 * job streams the sessions through a StreamSource wrapped in a KeyCollector, so the writers feed
 * the collector that record_history reads afterwards. error_text and unread_sessions_text turn a
 * job's outcome into the texts callers show.
 */
#include "app_qt/core/export_jobs.h"

#include <algorithm>
#include <stdexcept>

#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/numbers.h"
#include "app/db_manager/reads.h"
#include "app/export_history/export_history.h"
#include "app/export_history/key_collector.h"
#include "app/export_manager/pdf/pdf_writer.h"
#include "app/export_manager/record_source.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"

namespace qv::export_jobs {

namespace em = export_manager;
namespace fs = std::filesystem;

namespace {

// The question before a large PDF: the grouped count, then the advice.
QString large_pdf_text(std::int64_t n) {
    // The count passes through group_localized before it is placed into the translated sentence.
    return QString::fromStdString(qv::tr("{n} kayıt var.", {{"n", numbers::group_localized(n)}})) + "\n\n" +
           TR("PDF bu kadar kayıt için uygun değil; Excel önerilir. Yine de devam edilsin mi?");
}

// Records a finished job in the history; a failure is logged and never fails the export.
void record_history(const std::vector<std::int64_t>& session_ids, std::string_view format, const JobResult& result,
                    const export_history::KeyCollector& keys) {
    export_history::ExportRecord record;
    record.kind = "standard";
    record.session_ids = session_ids;
    if (result.results) {
        // For a three-format result only the formats missing from the failed map go into the
        // record; with xlsx, xml and pdf where pdf failed, formats becomes {"excel", "xml"}.
        const em::FormatMap failed = em::export_all_failed(*result.results);
        for (const auto& [ext, value] : *result.results) {
            if (std::ranges::any_of(failed, [&](const auto& f) { return f.first == ext; })) continue;
            record.formats.push_back(history_format(ext));
            record.files.push_back(value);
        }
        // When every format failed, nothing is recorded.
        if (record.formats.empty()) return;
    } else if (result.path) {
        record.formats.push_back(history_format(format));
        record.files.push_back(*result.path);
    }
    record.record_count = result.count;
    // Items are copied only when the collector has gathered some; keyless_count is set either way.
    if (keys.items()) record.items = *keys.items();
    record.keyless_count = keys.keyless();
    // A false return from record_export is only logged.
    if (!export_history::record_export(record))
        logs::diag_block("EXPORT_HISTORY", "standard export of " + std::to_string(result.count) +
                                               " records could not be recorded in the export history");
}

}  // namespace

// Any format other than "xlsx" passes through unchanged, such as "xml" or "pdf".
std::string history_format(std::string_view ext) { return ext == "xlsx" ? "excel" : std::string(ext); }

std::int64_t count_records(const std::vector<std::int64_t>& session_ids) {
    std::int64_t total = 0;
    for (std::int64_t id : session_ids) {
        try {
            // Only std::exception is swallowed; any other thrown type leaves the loop.
            total += db_manager::get_session_count(id);
        } catch (const std::exception&) {
            // A session that cannot be counted adds nothing.
        }
    }
    return total;
}

bool ask_large_pdf(QWidget* parent, std::int64_t n) {
    // Exactly PDF_ROW_WARN records still pass without a question: 20000 returns true, 20001 asks.
    if (n <= PDF_ROW_WARN) return true;
    return ui_kit::confirm(parent, TR("Çok fazla kayıt"), large_pdf_text(n), TR("Yine de devam et"), TR("Vazgeç"),
                           true);
}

FormatChoice all_formats(QWidget* parent, std::int64_t n) {
    FormatChoice choice;
    // Starts with every format in EXPORT_ALL_EXTS order, which is the answer whenever no question
    // is needed.
    for (std::string_view ext : em::EXPORT_ALL_EXTS) choice.formats.emplace_back(ext);
    if (n <= PDF_ROW_WARN) return choice;
    if (ui_kit::confirm(parent, TR("Çok fazla kayıt"), large_pdf_text(n), TR("PDF'i de oluştur"), TR("PDF'i atla"),
                        true))
        return choice;
    // Declining replaces the list with xlsx and xml and reports pdf as skipped.
    choice.formats = {"xlsx", "xml"};
    choice.skipped = {"pdf"};
    return choice;
}

bool targets_ok(QWidget* parent, const std::vector<fs::path>& paths, const em::FileOps* ops) {
    for (const fs::path& path : paths) {
        try {
            // A null `ops` means the real file operations; the loop stops at the first refusal, so
            // later paths are not probed.
            em::check_writable(path, ops ? *ops : em::real_file_ops());
        } catch (const em::ExportTargetError& e) {
            ui_kit::error(parent, TR("Kaydedilemedi"), QString::fromStdString(e.what()));
            return false;
        }
    }
    return true;
}

Job load_and_write(std::vector<std::int64_t> session_ids, std::string format, fs::path target, std::string base_name,
                   std::optional<std::vector<std::string>> formats, JobSeams seams) {
    // Filled in before the lambda copies `seams`, so the job always holds writers.
    if (!seams.funcs) seams.funcs = em::standard_export_funcs();
    // Translated here on the GUI thread; the job only passes these strings to ctl.stage.
    const std::string reading = qv::tr("Kayıtlar okunuyor…");
    const std::string writing = qv::tr("Dosya yazılıyor…");
    // Everything is captured by copy, while `ctl` comes in by reference on each run.
    return [=](ui_kit::JobCtl& ctl) -> JobResult {
        ctl.stage(reading);
        std::vector<Json> ids(session_ids.begin(), session_ids.end());
        db_manager::BusinessStream stream(ids);
        // Cancellation is checked after the stream opens and before anything is written.
        if (ctl.cancelled()) throw em::ExportCancelled();

        JobResult result;
        result.unread = stream.errors();
        result.count = stream.total();
        // With no records, a stream that had read errors fails with the first one's message;
        // otherwise the empty result (count 0, no file, no history) is returned.
        if (result.count == 0) {
            if (!result.unread.empty()) throw std::runtime_error(result.unread.front().second);
            return result;
        }
        ctl.stage(writing);
        em::StreamSource source(stream);
        export_history::KeyCollector keys(source);
        // These lambdas capture `ctl` by reference and are only used during this call.
        const em::Progress progress = [&ctl](std::int64_t i, std::int64_t n) { ctl.progress(i, n); };
        const em::CancelProbe cancel = [&ctl] { return ctl.cancelled(); };
        if (format == "all") {
            em::ExportAllOptions options;
            // Left unset, export_all decides which formats it writes.
            options.formats = formats;
            options.progress = progress;
            options.cancel = cancel;
            options.file_ops = seams.file_ops;
            options.clock = seams.clock;
            result.results = em::export_all(keys, target, base_name, *seams.funcs, options);
        } else {
            const em::WriterFn& write = format == "xlsx" ? seams.funcs->xlsx
                                        : format == "xml" ? seams.funcs->xml
                                        : format == "pdf" ? seams.funcs->pdf
                                                          : em::WriterFn();
            // A format outside xlsx, xml and pdf picks an empty writer and is rejected here.
            if (!write) throw std::invalid_argument("unknown export format: " + format);
            em::WriterOptions options;
            options.progress = progress;
            options.cancel = cancel;
            options.file_ops = seams.file_ops;
            options.clock = seams.clock;
            // The writer reads through the collector, so the keys are gathered while the file is
            // written.
            write(keys, target, options);
            result.path = target.string();
        }
        stream.close();
        // Even if recording the history throws, the export result is still returned.
        try {
            record_history(session_ids, format, result, keys);
        } catch (const std::exception& e) {
            logs::diag_block("EXPORT_HISTORY", std::string("recording the standard export failed: ") + e.what());
        }
        return result;
    };
}

QString error_text(const std::exception_ptr& error) { return QString::fromStdString(em::friendly_error(error)); }

QString unread_sessions_text(const JobResult& result) {
    // Empty when every session was read, so callers can test for text.
    if (result.unread.empty()) return {};
    QString text = QString::fromStdString(qv::tr("{k} oturum okunamadı; bu oturumların kayıtları listede yok.",
                                                 {{"k", std::to_string(result.unread.size())}}));
    text += "\n";
    // The header counts every unread session, but at most ten are listed: with 12 unread it says
    // 12 and shows ten bullets.
    for (std::size_t i = 0; i < result.unread.size() && i < 10; ++i) {
        const auto& [id, message] = result.unread[i];
        // The session id appears as JSON text.
        text += "\n   • " + TR("Oturum") + " " + QString::fromStdString(pyjson::dumps(id)) + ": " +
                QString::fromStdString(message);
    }
    return text;
}

}  // namespace qv::export_jobs
