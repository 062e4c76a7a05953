// The control bar's export menu and "Eski Kayıtlar": when an export of the shown session may start, the
// names it proposes and how its result is reported. Reading and writing run in the application's one
// background job; everything here runs on the GUI thread.
#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/i18n.h"
#include "app/export_manager/export_errors.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/export_jobs.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/windows/audience_export.h"
#include "app_qt/windows/custom_export_run.h"
#include "app_qt/windows/old_records/old_records.h"

namespace qv::scraper_page {

using namespace qv::ui_kit;
using scraper_manager::ScraperState;
namespace fs = std::filesystem;
namespace ej = qv::export_jobs;

namespace {

fs::path fs_path(const QString& s) {
    // The path is built from UTF-8 bytes as a u8string, so characters outside ASCII reach the file
    // system unchanged whatever the narrow local encoding is.
    const QByteArray u = s.toUtf8();
    return fs::path(std::u8string(u.begin(), u.end()));
}

// "google_data_" and the local time to the second: a fresh name for every export.
QString stamped_base() {
    return QStringLiteral("google_data_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

// Shows an error dialog whose text ej::error_text derives from the captured exception.
void show_failure(QWidget* parent, std::exception_ptr failure) { error(parent, TR("Hata"), ej::error_text(failure)); }

// The job's result: nothing to export when the records were gone by the time they were read.
template <class OnSuccess>
void export_done(QWidget* parent, const ej::JobResult& result, OnSuccess on_success) {
    // The count was checked before the job started, but the job's own count decides. Zero shows
    // the no-data notice and skips on_success.
    if (result.count == 0) {
        info(parent, TR("Bilgi"), TR("Dışa aktarılacak veri yok."));
        return;
    }
    on_success(result);
}

}  // namespace

// ---- pre-checks and file names ----

std::optional<std::int64_t> ScraperPage::export_count() {
    // The checks run in a fixed order: a session must exist, no export job may be running, then
    // the records are counted. A count is returned only when it is above zero, and every other
    // outcome has already told the user why.
    const std::optional<std::int64_t> sid = session_id();
    if (!sid) {
        warn(this, TR("Uyarı"), TR("Önce bir arama yapın."));
        return std::nullopt;
    }
    // When export_job_running reports true, the export ends here before any records are counted.
    if (export_job_running(this, true)) return std::nullopt;
    const std::int64_t n = ej::count_records({*sid});
    if (n == 0) {
        info(this, TR("Bilgi"), TR("Dışa aktarılacak veri yok."));
        return std::nullopt;
    }
    return n;
}

std::optional<QString> ScraperPage::ask_save(const QString& ext, const QString& label) {
    // Proposes the timestamped base plus the extension, with a filter such as "Excel (*.xlsx)".
    std::optional<QString> path =
        choose_save_file(this, QString(), stamped_base() + ext, label + QStringLiteral(" (*") + ext + QLatin1Char(')'));
    if (!path || path->isEmpty()) return std::nullopt;
    // The extension is compared case-insensitively: "rapor" becomes "rapor.xlsx", while
    // "Data.XLSX" is kept as typed.
    if (!path->toLower().endsWith(ext.toLower())) *path += ext;
    return path;
}

// ---- standard exports ----

void ScraperPage::export_excel() { export_one(QStringLiteral(".xlsx"), QStringLiteral("Excel")); }
void ScraperPage::export_xml() { export_one(QStringLiteral(".xml"), QStringLiteral("XML")); }
void ScraperPage::export_pdf() { export_one(QStringLiteral(".pdf"), QStringLiteral("PDF")); }

void ScraperPage::export_one(const QString& ext, const QString& label) {
    const std::optional<std::int64_t> count = export_count();
    if (!count) return;
    // Only PDF asks about size, using the record count from export_count, and a refusal ends the
    // export.
    if (ext == QLatin1String(".pdf") && !ej::ask_large_pdf(this, *count)) return;
    const std::optional<QString> path = ask_save(ext, label);
    if (!path) return;
    const fs::path target = fs_path(*path);
    if (!ej::targets_ok(this, {target})) return;
    // The job's format is the extension without its dot: ".xlsx" gives "xlsx".
    const std::string format = ext.mid(1).toStdString();
    QPointer<ScraperPage> self(this);
    run_busy(
        this, TR("Dışa aktarılıyor…"), ej::load_and_write({*session_id()}, format, target),
        [self, label](const ej::JobResult& result) {
            if (!self) return;
            // The inner lambda runs at once inside export_done, so capturing label and self by
            // reference is enough here.
            export_done(self, result, [&](const ej::JobResult& r) {
                info(self, TR("Başarılı"), label + QStringLiteral(":\n") + QString::fromStdString(r.path.value_or("")));
            });
        },
        [self](std::exception_ptr failure, std::string) {
            if (self) show_failure(self, failure);
        });
}

void ScraperPage::export_all() {
    const std::optional<std::int64_t> count = export_count();
    if (!count) return;
    const std::optional<QString> folder = choose_dir(this, TR("Kayıt klasörü seçin"));
    if (!folder || folder->isEmpty()) return;
    // export_all_base decides the shared base name inside the chosen folder, starting from the
    // timestamped one.
    const QString base = export_all_base(this, *folder, stamped_base());
    const ej::FormatChoice choice = ej::all_formats(this, *count);
    std::vector<fs::path> targets;
    // Only the paths of the formats the user kept are checked by targets_ok, and the job writes
    // only those formats.
    for (const auto& [format, path] : export_manager::export_all_paths(fs_path(*folder), base.toStdString()))
        if (std::find(choice.formats.begin(), choice.formats.end(), format) != choice.formats.end())
            targets.push_back(path);
    if (!ej::targets_ok(this, targets)) return;
    QPointer<ScraperPage> self(this);
    run_busy(
        this, TR("Dışa aktarılıyor…"),
        ej::load_and_write({*session_id()}, "all", fs_path(*folder), base.toStdString(), choice.formats),
        [self, skipped = choice.skipped](const ej::JobResult& result) {
            if (!self) return;
            export_done(self, result, [&](const ej::JobResult& r) {
                report_export_all(self, r.results.value_or(export_manager::FormatMap{}), r.count, skipped);
            });
        },
        [self](std::exception_ptr failure, std::string) {
            if (self) show_failure(self, failure);
        });
}

// ---- custom export, audiences, past records ----

void ScraperPage::export_custom() {
    const std::optional<std::int64_t> sid = session_id();
    if (!sid) {
        warn(this, TR("Uyarı"), TR("Önce bir arama yapın."));
        return;
    }
    // Without an open_custom_export dependency, a note goes to stderr and nothing opens.
    if (!deps_.open_custom_export) {
        std::fputs("custom export: the window is not part of this build\n", stderr);
        return;
    }
    deps_.open_custom_export(this, *sid, stamped_base());
}

void ScraperPage::export_google_audience() { export_audience(QStringLiteral("google")); }
void ScraperPage::export_meta_audience() { export_audience(QStringLiteral("meta")); }

void ScraperPage::export_audience(const QString& platform) {
    const std::optional<std::int64_t> sid = session_id();
    if (!sid) {
        warn(this, TR("Uyarı"), TR("Önce bir arama yapın."));
        return;
    }
    // Without an open_audience_export dependency, a note goes to stderr and nothing opens.
    if (!deps_.open_audience_export) {
        std::fputs("audience export: the window is not part of this build\n", stderr);
        return;
    }
    deps_.open_audience_export(this, *sid, platform);
}

void ScraperPage::export_old_records() {
    // Only a running scan's session is off limits: a paused one may be continued from the window.
    const std::optional<std::int64_t> active =
        run_->state() == ScraperState::RUNNING ? session_id() : std::optional<std::int64_t>();
    QWidget* window = nullptr;
    if (deps_.open_old_records) {
        try {
            window = deps_.open_old_records(*this, active);
        } catch (const std::exception& e) {
            // An exception from the window factory is reported on stderr, and no window is shown.
            std::fprintf(stderr, "past records: %s\n", e.what());
            return;
        }
    }
    // This also covers a missing open_old_records dependency, which leaves window null.
    if (!window) {
        std::fputs("past records: the window is not part of this build\n", stderr);
        return;
    }
    show_modal(window);
}

// The windows' own entry points, for the page's default outside facts.
void open_custom_export_window(QWidget* parent, std::int64_t session_id, const QString& base_name) {
    // Passes the single session as a list, together with the base name to propose.
    custom_export::open_custom_export(parent, {session_id}, base_name);
}

QWidget* open_old_records_window(ScraperPage& page, std::optional<std::int64_t> active) {
    // The window may outlive a page that goes away first; its callbacks then do nothing.
    const QPointer<ScraperPage> guarded(&page);
    // auto_show is false, so the window stays hidden until its caller shows it. export_old_records
    // does this with show_modal.
    return new old_records::OldRecordsModal(
        &page, [guarded](const Json& session) { if (guarded) guarded->resume_session(session); },
        [guarded](const Json& session) { if (guarded) guarded->load_for_edit(session); }, active,
        /*auto_show=*/false);
}

void open_audience_export_window(QWidget* parent, std::int64_t session_id, const QString& platform) {
    // Passes the single session as a list to the audience export for the given platform.
    audience_export::open_audience_export(parent, {session_id}, platform);
}

}  // namespace qv::scraper_page
