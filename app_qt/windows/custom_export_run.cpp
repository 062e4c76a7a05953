/*
 * Runs the custom export from the save press to the final report. press_save checks the window,
 * copies its records, options, selection and sessions, and builds the filtered or compared rows on
 * a background thread through run_bg. Back on the GUI thread, after_build shows the summary and
 * asks for confirmation. It then picks the target file or folder, adds a free target for matched
 * rows when there are any, checks every path and packs it all into a shared Plan. start_write
 * hands the writing to run_busy. The worker fills a shared JobExtras, and on_written or the
 * failure and cancel callbacks report through QPointer guards, which become null when the window
 * is destroyed.
 */
#include "app_qt/windows/custom_export_run.h"

#include <QFileInfo>
#include <QPointer>

#include <memory>
#include <string>
#include <utility>

#include "app/common/i18n.h"
#include "app/custom_export/compare.h"
#include "app/custom_export/output.h"
#include "app/export_manager/export_errors.h"
#include "app/export_manager/pdf/pdf_writer.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/export_jobs.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/preload.h"
#include "app_qt/core/qtext.h"
#include "app_qt/windows/custom_export.h"

namespace qv::custom_export {

namespace fs = std::filesystem;
namespace em = qv::export_manager;
using namespace qv::ui_kit;

namespace {

// Built from toStdString, so the path holds the UTF-8 bytes of the text.
fs::path P(const QString& text) { return fs::path(text.toStdString()); }

// Function-local static: created on first use, and holds the writers set by
// detail::set_export_funcs until they are reset with nullopt.
std::optional<em::ExportFuncs>& funcs_seam() {
    static std::optional<em::ExportFuncs> funcs;
    return funcs;
}

// Returns a copy of the override when one is set, else the standard writers. start_write calls
// this once on the GUI thread and gives the copy to the worker.
em::ExportFuncs export_funcs() { return funcs_seam() ? *funcs_seam() : em::standard_export_funcs(); }

// Where one run writes, settled on the GUI thread before the job starts.
struct Plan {
    ExportOptions options;
    CompareSelection selection;
    std::vector<std::int64_t> session_ids;
    RowList rows;
    // Stays empty unless a matched target exists; step 9 fills it from the compare result's
    // matched rows.
    RowList matched_rows;
    fs::path target;
    std::string base;
    // Set only for FMT_ALL; nullopt makes limited_paths keep the path of every format.
    std::optional<std::vector<std::string>> formats;
    // Formats left out by the all-formats choice, passed to report_export_all for its message.
    QStringList skipped;
    // Set only when the compare found matched rows. For FMT_ALL it is the same folder as target,
    // and matched_base keeps the two sets of files apart.
    std::optional<fs::path> matched_target;
    // Empty outside FMT_ALL; the worker then falls back to base.
    std::string matched_base;
};

// Filled by the write job for the messages; read on the GUI thread once the worker has finished.
struct JobExtras {
    // True when the main file, or at least one all-formats file, was written. It gates both the
    // history entry and the warning about a missing one.
    bool wrote = false;
    std::optional<std::int64_t> history_id;
    std::optional<WriteResult> matched;
    // Keeps whatever the matched write threw, so the main result still reaches on_written.
    std::exception_ptr matched_error;
};

// Collects every path export_all_paths names for `base` in `folder`, limited to the listed
// formats, so the target check sees exactly the files the writers will create.
std::vector<fs::path> limited_paths(const fs::path& folder, std::string_view base,
                                    const std::optional<std::vector<std::string>>& formats) {
    std::vector<fs::path> out;
    for (const auto& [fmt, path] : em::export_all_paths(folder, base)) {
        if (!formats || std::find(formats->begin(), formats->end(), fmt) != formats->end()) out.push_back(path);
    }
    return out;
}

// Uses friendly_error's text when it has one. When that text is empty, it rethrows to show the
// exception's type name, or "unknown" for a throw that is not a std::exception.
QString matched_failure_text(const std::exception_ptr& error) {
    std::string text = em::friendly_error(error);
    if (text.empty()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = typeid(e).name();
        } catch (...) {
            text = "unknown";
        }
    }
    return Q(text);
}

// A cancelled matched write only gets an info toast, because the main file was kept; any other
// error gets a warning. A single-path result gives one toast. An all-formats result is split into
// written file names and failures, so a toast and a warning can both appear.
void report_matched(QWidget* at, const JobExtras& extras) {
    if (extras.matched_error) {
        try {
            std::rethrow_exception(extras.matched_error);
        } catch (const em::ExportCancelled&) {
            toast(at, T(qv::tr("Eşleşenler dosyası iptal edildi; asıl dosya kaydedildi.")), "info");
            return;
        } catch (...) {
        }
        // Reached for every matched error except cancellation, which returned above.
        warn(at, T(qv::tr("Uyarı")), T(qv::tr("Eşleşenler dosyası kaydedilemedi:")) + QStringLiteral("\n\n") +
                                 matched_failure_text(extras.matched_error));
        return;
    }
    if (!extras.matched) return;
    if (extras.matched->path) {
        toast(at, T(qv::tr("Eşleşenler ayrıca kaydedildi:")) + QStringLiteral(" ") + Q(extras.matched->path->string()),
              "success");
        return;
    }
    QStringList written;
    QStringList failed;
    for (const auto& [fmt, value] : extras.matched->formats) {
        // Failure values start with ERROR_PREFIX and the prefix is cut off for display: format
        // "pdf" with a prefixed "disk full" becomes "PDF: disk full".
        if (std::string_view(value).starts_with(em::ERROR_PREFIX)) {
            failed.append(Q(fmt).toUpper() + QStringLiteral(": ") + Q(value.substr(em::ERROR_PREFIX.size())));
        } else {
            written.append(QFileInfo(Q(value)).fileName());
        }
    }
    if (!written.isEmpty()) {
        toast(at, T(qv::tr("Eşleşenler ayrıca kaydedildi:")) + QStringLiteral(" ") + written.join(QStringLiteral(", ")),
              "success");
    }
    if (!failed.isEmpty()) {
        warn(at, T(qv::tr("Uyarı")), T(qv::tr("Eşleşenler dosyası kaydedilemedi:")) + QStringLiteral("\n\n") +
                                 failed.join(QStringLiteral("\n")));
    }
}

// Reports the finished job on the GUI thread. Messages go to the window while it exists, else to
// its former parent. The window is accepted only on full success, so it stays open after a partial
// all-formats result.
void on_written(const QPointer<CustomExportModal>& window, const QPointer<QWidget>& host, const Plan& plan,
                const JobExtras& extras, const WriteResult& main) {
    QWidget* at = window ? static_cast<QWidget*>(window.data()) : host.data();
    // 1
    if (window) window->leave_running();
    // 2
    bool success = false;
    if (main.path) {
        info(at, T(qv::tr("Başarılı")), Q(qv::tr("{n} kayıt aktarıldı:", {{"n", std::to_string(main.records)}})) +
                                    QStringLiteral("\n\n") + Q(main.path->string()));
        success = true;
    } else {
        // For all-formats runs, success is whatever report_export_all returns for the per-format
        // values.
        success = report_export_all(at, main.formats, main.records, plan.skipped);
    }
    // A window about to close would take its toasts with it: after a full success they go to the host.
    if (success && window && host) at = host.data();
    // 3
    if (plan.matched_target) report_matched(at, extras);
    // 4
    if (extras.wrote && !extras.history_id) toast(at, T(qv::tr("Aktarım geçmişine yazılamadı; dosya kaydedildi.")), "warn");
    // 5
    if (success && window) window->accept();
}

// Puts the window in its running state, hides the footer progress controls and starts the write
// through run_busy. Plan and JobExtras are shared by shared_ptr, so they outlive the window; the
// callbacks reach the window only through the QPointer guards.
void start_write(CustomExportModal* window, std::shared_ptr<const Plan> plan) {
    // 10
    window->enter_running(T(qv::tr("İşlem sürüyor…")));
    // The job panel shows the progress; the footer bar stays hidden.
    window->progress_bar()->hide();
    window->cancel_button()->hide();
    window->progress_label()->clear();

    const QPointer<CustomExportModal> guard(window);
    // The parent is the fallback target for messages once the window is gone.
    const QPointer<QWidget> host(window->parentWidget());
    auto extras = std::make_shared<JobExtras>();
    // Fetched on the GUI thread before the job starts, so the worker never touches the static
    // seam.
    const em::ExportFuncs funcs = export_funcs();
    auto work = [plan, extras, funcs](JobCtl& ctl) {
        // One cancel check serves both writes, so a cancel also stops the matched file.
        const auto cancel = [&ctl] { return ctl.cancelled(); };
        // 1
        WriteResult main = write_output(
            plan->rows, plan->session_ids, plan->options, plan->target, plan->base,
            [&ctl](std::int64_t done, std::int64_t total) { ctl.progress(done, total); }, cancel, plan->formats,
            funcs);
        // 2
        if (main.path) {
            extras->wrote = true;
        } else {
            // Fewer failures than formats means at least one file exists: three formats with one
            // failure count as written, three failures out of three do not.
            extras->wrote = em::export_all_failed(main.formats).size() < main.formats.size();
        }
        // 3: only what was written goes into the history
        if (extras->wrote) {
            extras->history_id = record_history(*plan->rows, plan->options, plan->session_ids, main, plan->selection);
        }
        // 4
        if (plan->matched_target) {
            try {
                // The matched write gets no progress callback, so the job panel tracks only the
                // main file. Its exceptions are stored instead of failing the whole job.
                extras->matched = write_output(plan->matched_rows, plan->session_ids, plan->options,
                                               *plan->matched_target,
                                               plan->matched_base.empty() ? plan->base : plan->matched_base, {},
                                               cancel, plan->formats, funcs);
            } catch (...) {
                extras->matched_error = std::current_exception();
            }
        }
        // 5
        return main;
    };
    auto done = [guard, host, plan, extras](const WriteResult& main) { on_written(guard, host, *plan, *extras, main); };
    auto failed = [guard, host](std::exception_ptr failure, std::string) {
        if (guard) guard->leave_running();
        QWidget* at = guard ? static_cast<QWidget*>(guard.data()) : host.data();
        ui_kit::error(at, T(qv::tr("Hata")), Q(em::friendly_error(failure)));
    };
    auto cancelled = [guard, host] {
        if (guard) guard->leave_running();
        QWidget* at = guard ? static_cast<QWidget*>(guard.data()) : host.data();
        toast(at, T(qv::tr("Dışa aktarma iptal edildi.")), "info");
    };
    // 11
    if (!run_busy(window, T(qv::tr("Dışa aktarılıyor…")), std::move(work), std::move(done), std::move(failed),
                  std::move(cancelled))) {
        // run_busy reported that the job did not start, so the running state set above is undone
        // here.
        window->leave_running();
    }
}

// Steps 1 to 9 of a confirmed result; false when the run stops before the job.
void after_build(CustomExportModal* window, const ExportOptions& options, const CompareSelection& selection,
                 ExportResult result) {
    // Built once, then used both for the empty-result warning and for the confirmation text.
    const std::string summary = summary_text(result, &options);
    const QString title = T(qv::tr("Özel Dışa Aktar"));
    // 2
    if (result.rows.empty()) {
        warn(window, title, Q(summary) + QStringLiteral("\n\n") + T(qv::tr("Dosya oluşturulmadı.")));
        return;
    }
    // 3
    if (!confirm(window, title, Q(summary), T(qv::tr("Kaydet")), T(qv::tr("Vazgeç")))) return;
    // 4
    if (export_job_running(window, true)) return;
    // The kept row count feeds the large-PDF question and the all-formats choice.
    const std::int64_t kept = result.kept();
    // 5
    if (options.fmt == FMT_PDF && !export_jobs::ask_large_pdf(window, kept)) return;

    auto plan = std::make_shared<Plan>();
    plan->options = options;
    plan->selection = selection;
    plan->session_ids = window->session_ids();
    // Every path the run will write, gathered so that targets_ok can check them together in step
    // 8.
    std::vector<fs::path> check;
    // 6
    if (options.fmt == FMT_ALL) {
        const std::optional<QString> folder = choose_dir(window, T(qv::tr("Kayıt klasörü seçin")));
        // A cancelled dialog or an empty folder ends the run without a message.
        if (!folder || folder->isEmpty()) return;
        const QString base = export_all_base(window, *folder, window->base_name());
        const export_jobs::FormatChoice choice = export_jobs::all_formats(window, kept);
        plan->target = P(*folder);
        plan->base = base.toStdString();
        plan->formats = choice.formats;
        plan->skipped = choice.skipped;
        check = limited_paths(plan->target, plan->base, plan->formats);
    } else {
        const QString ext = Q(std::string(fmt_ext(options.fmt)));
        // Label for the dialog's file filter; any format other than PDF or XML is offered as
        // Excel.
        const QString label = options.fmt == FMT_PDF   ? QStringLiteral("PDF")
                              : options.fmt == FMT_XML ? QStringLiteral("XML")
                                                       : QStringLiteral("Excel");
        const std::optional<QString> chosen = choose_save_file(window, T(qv::tr("Kaydet")), window->base_name() + ext,
                                                               label + QStringLiteral(" (*") + ext + QStringLiteral(")"));
        if (!chosen || chosen->isEmpty()) return;
        QString path = *chosen;
        // The extension is added only when the name lacks it. The comparison ignores case, so a
        // name already ending in it in another case is left unchanged.
        if (!path.endsWith(ext, Qt::CaseInsensitive)) path += ext;
        plan->target = P(path);
        check.push_back(plan->target);
    }
    // 7
    if (result.matched && !result.matched->rows.empty()) {
        if (options.fmt == FMT_ALL) {
            // The matched files share the folder, so the base from matched_basename is moved to
            // the first base for which none of the files exists.
            plan->matched_base = detail::free_base(plan->target, matched_basename(plan->base));
            plan->matched_target = plan->target;
            for (const fs::path& p : limited_paths(plan->target, plan->matched_base, plan->formats)) check.push_back(p);
        } else {
            // free_path numbers the matched file until its name is not taken when the run is
            // planned.
            plan->matched_target = detail::free_path(matched_path(plan->target));
            check.push_back(*plan->matched_target);
        }
    }
    // 8
    if (!export_jobs::targets_ok(window, check)) return;
    // 9: the rows the writers stream the full records for
    plan->rows = std::make_shared<const Rows>(std::move(result.rows));
    // The matched rows are copied into their own shared list.
    if (plan->matched_target) plan->matched_rows = std::make_shared<const Rows>(result.matched->rows);
    start_write(window, std::move(plan));
}

}  // namespace

// Validates the window, saves the options as the last template and enters the running state. It
// then builds the export rows on a worker that gets only copies and shared pointers. The
// GUI-thread callbacks check the guard and gone() before touching the window, and hand a finished
// result to after_build.
void press_save(CustomExportModal* window) {
    // 1
    if (!window->records() || window->records()->empty()) {
        info(window, T(qv::tr("Bilgi")), T(qv::tr("Dışa aktarılacak veri yok.")));
        return;
    }
    // 2
    const ExportOptions options = window->options();
    window->evaluate_rules();
    // Rules are evaluated first, so blocking_message matches the current options. A busy window, a
    // blocking message, no columns, or columns pdf_columns_ok rejects all end the press silently.
    if (window->busy() || !window->blocking_message().isEmpty() || options.columns.empty() ||
        !pdf_columns_ok(options)) {
        return;
    }
    // 3
    window->template_store().save_last(options);
    // 4
    const RowList records = window->records();
    // Facet infos are optional; when there are none, the build gets a null pointer.
    const InfoList infos = window->facets() ? window->facets()->infos : InfoList();
    const CompareSelection selection = window->selection();
    const std::vector<std::int64_t> sessions = window->session_ids();
    // A shared atomic flag that the build's cancel callback polls.
    const auto cancel = window->cancel_flag();
    // 5
    window->enter_running(compare_active(options) ? T(qv::tr("Karşılaştırılıyor…")) : T(qv::tr("Filtreleniyor…")));
    // 6
    preload_export();
    // 7
    QPointer<CustomExportModal> guard(window);
    // Progress goes through ui_cb and is shown only while the window exists, is not gone and is
    // still busy. Reports that arrive after it leaves the running state are dropped.
    auto progress = ui_cb(window, [guard](std::int64_t done, std::int64_t total) {
        if (guard && !guard->gone() && guard->busy()) guard->report_progress(done, total);
    });
    run_bg(
        window,
        [records, infos, options, selection, sessions, progress, cancel]() {
            return build_export_compare(*records, options, infos ? infos.get() : nullptr, selection, sessions,
                                        std::nullopt, progress, [cancel] { return cancel->load(); });
        },
        [guard, options, selection](ExportResult result) {
            if (!guard || guard->gone()) return;
            guard->leave_running();
            after_build(guard, options, selection, std::move(result));
        },
        [guard](std::exception_ptr error, const std::string&) {
            if (!guard || guard->gone()) return;
            guard->leave_running();
            try {
                // Rethrown so the message can be chosen by type. The catches run from specific to
                // general: cancellation and compare errors get their own text before the generic
                // std::exception case.
                std::rethrow_exception(error);
            } catch (const em::ExportCancelled&) {
                toast(guard, T(qv::tr("Filtreleme iptal edildi.")), "info");
            } catch (const CompareError& e) {
                warn(guard, T(qv::tr("Önceki kayıtlarla karşılaştır")),
                     QString::fromUtf8(e.what()) + QStringLiteral("\n\n") + T(qv::tr("Dosya oluşturulmadı.")));
            } catch (const std::exception& e) {
                ui_kit::error(guard, T(qv::tr("Hata")), QString::fromUtf8(e.what()));
            } catch (...) {
                ui_kit::error(guard, T(qv::tr("Hata")), QStringLiteral("?"));
            }
        },
        "qv-custom-export-build");
}

// Runs the window modally with exec. Afterwards its data is released at once, and deleteLater
// defers the deletion until pending events for the window have been processed.
void open_custom_export(QWidget* parent, const std::vector<std::optional<std::int64_t>>& session_ids,
                        const QString& base_name) {
    // 1
    std::vector<std::int64_t> ids;
    for (const auto& id : session_ids) {
        if (id) ids.push_back(*id);
    }
    if (ids.empty()) {
        info(parent, T(qv::tr("Bilgi")), T(qv::tr("Dışa aktarılacak veri yok.")));
        return;
    }
    // 2
    auto* window = new CustomExportModal(parent, std::move(ids), base_name);
    window->exec();
    // 3
    window->release_data();
    window->deleteLater();
}

namespace detail {

// Tries stem_2, stem_3, … in order. If report.xlsx and report_2.xlsx exist, the result is
// report_3.xlsx. An existence check that fails with an error counts as free, because exists
// returns false when ec is set.
fs::path free_path(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return path;
    const fs::path folder = path.parent_path();
    const std::string stem = path.stem().string();
    const std::string ext = path.extension().string();
    for (int i = 2;; ++i) {
        fs::path candidate = folder / (stem + "_" + std::to_string(i) + ext);
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

// A base counts as taken when any file export_all_paths names for it already exists. Numbering
// starts at _2, as in free_path.
std::string free_base(const fs::path& folder, std::string_view base) {
    auto taken = [&folder](std::string_view name) {
        std::error_code ec;
        for (const auto& [fmt, path] : em::export_all_paths(folder, name)) {
            if (fs::exists(path, ec)) return true;
        }
        return false;
    };
    if (!taken(base)) return std::string(base);
    for (int i = 2;; ++i) {
        std::string candidate = std::string(base) + "_" + std::to_string(i);
        if (!taken(candidate)) return candidate;
    }
}

void set_export_funcs(std::optional<em::ExportFuncs> funcs) { funcs_seam() = std::move(funcs); }

}  // namespace detail

}  // namespace qv::custom_export
