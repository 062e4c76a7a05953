/*
 * Lists the stored scraping sessions in a searchable, filterable window, with per-row actions and
 * exports of the checked sessions. The constructor reads the sessions once, through deps_ or the
 * store, and loads their record counts. refresh() rebuilds shown_ from sessions_ using the status
 * pill and a folded search text cached per session id, and the model shows shown_. checked_ holds
 * session ids and survives filtering, while checked_ids and checked_sessions report them in
 * sessions_ order. The export, custom export, audience and history actions each use a deps_
 * function when one is set and the built-in window otherwise; a failure is shown in an error
 * dialog.
 */
#include "app_qt/windows/old_records/old_records.h"

#include <QCursor>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/common/clock.h"
#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/db_manager/sessions.h"
#include "app/export_manager/export_errors.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/windows/audience_export.h"
#include "app_qt/windows/custom_export_run.h"
#include "app_qt/windows/email_complete/email_complete.h"
#include "app_qt/windows/export_history.h"

namespace qv::old_records {

namespace {

// Translated text with its emoji removed, used for the filter pills and the "Tümü" menu entry.
QString S(const char* key) { return ui_kit::strip_emoji(T(qv::tr(key))); }

// Rethrows the exception to reach its message; a non-std exception gives a fixed text.
QString what_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A null or missing name gives an empty string; a non-string name is turned into its text form
// rather than dropped.
std::string name_of(const Json& session) {
    if (!session.is_object()) return {};
    const auto it = session.find("name");
    if (it == session.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : pyjson::text_form(*it);
}

// Where a finished export reports: the window while it is open, else the page behind it.
QWidget* report_target(const QPointer<OldRecordsModal>& window, const QPointer<QWidget>& page) {
    // A window that is destroyed or already hidden by close() falls through to the page, which may
    // itself be null.
    if (window && window->isVisible()) return window;
    return page;
}

void report_unread(QWidget* at, const export_jobs::JobResult& result) {
    // No dialog appears when unread_sessions_text returns an empty string.
    const QString unread = export_jobs::unread_sessions_text(result);
    if (!unread.isEmpty()) ui_kit::warn(at, T(qv::tr("Uyarı")), unread);
}

// The export windows take optional ids, so each id is wrapped when the vector is built.
void open_custom_default(QWidget* parent, const IdList& ids, const QString& base_name) {
    custom_export::open_custom_export(parent, std::vector<std::optional<std::int64_t>>(ids.begin(), ids.end()),
                                      base_name);
}

void open_audience_default(QWidget* parent, const IdList& ids, const QString& platform) {
    std::vector<std::optional<std::int64_t>> optional_ids(ids.begin(), ids.end());
    audience_export::open_audience_export(parent, optional_ids, platform);
}

}  // namespace

namespace detail {

// Folds text for substring matching. The two non-ASCII code points and 'I' are replaced by 'i'
// before folding, so all of them compare equal. Case folding and NFKD then split accented letters
// into a base letter plus marks, and every combining mark is dropped, so a query and a name that
// differ only in accents or case still match.
QString search_fold(const QString& text) {
    QString out = text;
    out.replace(QChar(0x0130), QLatin1Char('i')).replace(QLatin1Char('I'), QLatin1Char('i')).replace(QChar(0x0131), QLatin1Char('i'));
    out = out.toCaseFolded().normalized(QString::NormalizationForm_KD);
    QString kept;
    kept.reserve(out.size());
    for (const QChar ch : out) {
        const QChar::Category cat = ch.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing) continue;
        kept.append(ch);
    }
    return kept;
}

// Joins the name with every keyword, city and country and folds the result; search_text_of caches
// it per id.
QString search_text(const Json& session) {
    QStringList parts;
    parts << QString::fromStdString(name_of(session));
    if (session.is_object())
        for (const char* key : {"keywords", "cities", "countries"}) {
            const auto it = session.find(key);
            if (it == session.end()) continue;
            for (const std::string& item : json_list(*it)) parts << QString::fromStdString(item);
        }
    // The " \x01 " separator keeps a query from matching across the end of one item and the start
    // of the next, unless the query itself contains that character.
    return search_fold(parts.join(QStringLiteral(" \x01 ")));
}

// An unknown filter key, including "all", admits every status; "open" admits both interrupted and
// paused sessions.
bool filter_admits(const QString& filter, const std::string& status_key) {
    if (filter == QLatin1String("open")) return status_key == "interrupted" || status_key == "paused";
    if (filter == QLatin1String("done")) return status_key == "completed";
    if (filter == QLatin1String("cancel")) return status_key == "cancelled";
    return true;
}

// Takes each checked session's name up to its first '_'. One head is used alone, two or three are
// joined with '_', and four or more become "<first>_ve_<n-1>_digerleri", so heads a, b, c, d, e
// give a_ve_4_digerleri.
QString build_filename(const std::vector<Json>& checked) {
    QStringList heads;
    for (const Json& session : checked) {
        const QString name = QString::fromStdString(name_of(session)).trimmed();
        if (!name.isEmpty()) heads << name.section(QLatin1Char('_'), 0, 0);
    }
    QString base;
    if (heads.isEmpty()) base = QStringLiteral("eski_kayitlar");
    else if (heads.size() == 1) base = heads.front();
    else if (heads.size() <= 3) base = heads.join(QLatin1Char('_'));
    else base = QStringLiteral("%1_ve_%2_digerleri").arg(heads.front()).arg(heads.size() - 1);

    // Runs of anything but letters, digits, "_" and "-" become one "_"; a surrogate pair counts as one.
    QString clean;
    bool in_run = false;
    // Works on code points, so a character outside the BMP is tested once and either kept whole or
    // replaced by a single '_'. For example, "a  b!c" becomes "a_b_c".
    for (const uint cp : base.toUcs4()) {
        const bool keep = QChar::isLetterOrNumber(cp) || cp == '_' || cp == '-';
        if (keep) {
            const char32_t ch = cp;
            clean.append(QString::fromUcs4(&ch, 1));
            in_run = false;
        } else if (!in_run) {
            clean.append(QLatin1Char('_'));
            in_run = true;
        }
    }
    while (clean.startsWith(QLatin1Char('_'))) clean.remove(0, 1);
    while (clean.endsWith(QLatin1Char('_'))) clean.chop(1);
    // A name made only of symbols ends up empty after the trimming and falls back to the default
    // stem.
    return clean.isEmpty() ? QStringLiteral("eski_kayitlar") : clean;
}

QString build_filename_ts(const std::vector<Json>& checked, std::chrono::system_clock::time_point now) {
    // QDateTime converts the milliseconds to local time, so the suffix follows the machine's time
    // zone.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return build_filename(checked) + QLatin1Char('_') +
           QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

}  // namespace detail

OldRecordsModal::OldRecordsModal(QWidget* parent, SessionFn on_resume, SessionFn on_load_edit,
                                 std::optional<std::int64_t> active_session_id, bool auto_show, OldRecordsDeps deps)
    : ui_kit::BaseModal(parent, T(qv::tr("Eski Kayıtlar")), 960, 640, true, true),
      on_resume_(std::move(on_resume)),
      on_load_edit_(std::move(on_load_edit)),
      active_(active_session_id),
      deps_(std::move(deps)),
      counts_(deps_.grouped_counts || deps_.session_count ? SessionCounts(deps_.grouped_counts, deps_.session_count)
                                                          : SessionCounts()) {
    // The window deletes itself on close, which is why the do_* handlers read what they need
    // before calling close().
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(720, 480);
    try {
        // A failing read leaves an empty window rather than failing construction.
        sessions_ = deps_.sessions ? deps_.sessions() : db_manager::get_all_sessions();
    } catch (const std::exception&) {
        sessions_.clear();  // an empty window, still usable
    }
    IdList ids;
    ids.reserve(sessions_.size());
    for (const Json& s : sessions_) ids.push_back(session_id(s));
    // Record counts for every session are loaded once here; actions() reads them per row.
    counts_.load(ids);
    build();
    refresh();
    // build() and refresh() run first, so the window is complete before it is shown.
    if (auto_show) {
        show();
        raise();
        activateWindow();
    }
}

void OldRecordsModal::build() {
    body_layout->setContentsMargins(18, 14, 18, 8);
    body_layout->setSpacing(10);

    const QString dot = QStringLiteral("  ·  ");
    // The session count in the intro is fixed at construction and does not follow filtering.
    intro = ui_kit::lab(QStringLiteral("%1 %2").arg(sessions_.size()).arg(T(qv::tr("eski arama"))) + dot +
                            T(qv::tr("Devam Ettir")) + QStringLiteral(" / ") + T(qv::tr("Getir ve Düzenle")) + dot +
                            T(qv::tr("Dışa Aktar")),
                        12, 400, "mute");
    body_layout->addWidget(intro);

    auto* top = new QHBoxLayout();
    top->setSpacing(10);
    search = new ui_kit::SearchField(body);
    search->setPlaceholderText(T(qv::tr("Anahtar kelime / şehir...")));
    search->setFixedHeight(32);
    search->setMinimumWidth(180);
    search->setFont(ui_kit::qfont(12));
    // Every keystroke filters again; search texts are cached, so only the query is folded anew.
    connect(search, &QLineEdit::textChanged, this, [this] { refresh(); });
    top->addWidget(search, 1);
    pills = new ui_kit::Segmented({{QStringLiteral("all"), S("Tümü")},
                                   {QStringLiteral("open"), S("Yarım / Duraklı")},
                                   {QStringLiteral("done"), S("✓ Tamam")},
                                   {QStringLiteral("cancel"), S("✕ İptal")}},
                                  QStringLiteral("all"), body);
    // The pill key is stored in filter_ and read by filter_admits, so these keys must match the
    // ones it checks.
    connect(pills, &ui_kit::Segmented::changed, this, [this](const QString& key) {
        filter_ = key;
        refresh();
    });
    top->addWidget(pills);
    all_btn = ui_kit::text_btn(T(qv::tr("Tümünü Seç")), {}, 28, "brand");
    none_btn = ui_kit::text_btn(T(qv::tr("Hiçbiri")), {}, 28, "sub");
    connect(all_btn, &QPushButton::clicked, this, [this] { set_all(true); });
    connect(none_btn, &QPushButton::clicked, this, [this] { set_all(false); });
    top->addWidget(all_btn);
    top->addWidget(none_btn);
    body_layout->addLayout(top);

    auto* frame = new QFrame(body);
    frame->setObjectName(QStringLiteral("OldRecordsList"));
    ui_kit::themed(frame, [] {
        return QStringLiteral("#OldRecordsList{background:%1;border:1px solid %2;border-radius:10px;}")
            .arg(ui_kit::c(QStringLiteral("card")), ui_kit::c(QStringLiteral("line")));
    });
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(6, 6, 6, 6);
    fl->setSpacing(0);
    header = new SessionHeader();
    fl->addWidget(header);
    fl->addWidget(ui_kit::hline());
    model = new SessionModel(this);
    list = new SessionListView(*this, frame);
    list->setModel(model);
    fl->addWidget(list, 1);
    empty = ui_kit::lab(T(qv::tr("Sonuç yok")), 13, 400, "sub", false, Qt::AlignCenter);
    QFont italic = empty->font();
    italic.setItalic(true);
    empty->setFont(italic);
    empty->setContentsMargins(0, 24, 0, 24);
    fl->addWidget(empty);
    body_layout->addWidget(frame, 1);
    ui_kit::on_theme([this] { list->viewport()->update(); }, this);

    footer_layout->setContentsMargins(18, 10, 18, 12);
    footer_layout->setSpacing(8);
    selection = ui_kit::lab({}, 12, 500, "sub");
    footer_layout->addWidget(selection);
    footer_layout->addStretch(1);
    ui_kit::MenuItems items = {
        ui_kit::MenuItem{"DOCUMENT", QStringLiteral("Excel"), [this] { do_export(QStringLiteral("excel")); }},
        ui_kit::MenuItem{"CODE", QStringLiteral("XML"), [this] { do_export(QStringLiteral("xml")); }},
        ui_kit::MenuItem{"SAVE", QStringLiteral("PDF"), [this] { do_export(QStringLiteral("pdf")); }},
        ui_kit::MenuItem{"DOWNLOAD", S("Tümü"), [this] { do_export(QStringLiteral("all")); }},
        ui_kit::MenuItem{"FILTER", T(qv::tr("Özel Dışa Aktar…")), [this] { do_custom(); }},
        ui_kit::MenuItem{"HISTORY", T(qv::tr("Dışa Aktarım Geçmişi…")), [this] { do_history(); }},
        std::nullopt,
        ui_kit::MenuItem{"PEOPLE", T(qv::tr("Google Customer Match")), [this] { do_audience(QStringLiteral("google")); }},
        ui_kit::MenuItem{"PEOPLE", T(qv::tr("Meta Custom Audience")), [this] { do_audience(QStringLiteral("meta")); }},
    };
    export_btn = ui_kit::menu_btn(T(qv::tr("Dışa Aktar")), "SHARE", std::move(items), 32);
    footer_layout->addWidget(export_btn);
    close_btn = ui_kit::soft_btn(T(qv::tr("Kapat")), {}, 32);
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    footer_layout->addWidget(close_btn);
    footer->show();
}

// Cached per session id for the window's lifetime; sessions_ is assigned only in the constructor,
// so the cache never needs to be invalidated.
const QString& OldRecordsModal::search_text_of(const Json& session) {
    const std::int64_t id = session_id(session);
    auto it = search_texts_.find(id);
    if (it == search_texts_.end()) it = search_texts_.emplace(id, detail::search_text(session)).first;
    return it->second;
}

void OldRecordsModal::refresh() {
    // The query gets the same folding as the cached texts and is then trimmed; an empty query
    // admits every session that the filter admits.
    const QString query = detail::search_fold(search ? search->text() : QString()).trimmed();
    shown_.clear();
    for (const Json& s : sessions_) {
        // The status filter runs first, so a search text is built only for sessions it admits.
        if (!detail::filter_admits(filter_, status_key(s))) continue;
        if (!query.isEmpty() && !search_text_of(s).contains(query)) continue;
        shown_.push_back(s);
    }
    model->set_rows(shown_);
    list->setVisible(!shown_.empty());
    empty->setVisible(shown_.empty());
    // checked_ is not trimmed to shown_, so ticks on hidden sessions stay and still count in the
    // footer and in exports.
    update_selection();
}

void OldRecordsModal::update_selection() {
    selection->setText(QStringLiteral("%1 %2").arg(checked_.size()).arg(T(qv::tr("seçili"))));
    list->viewport()->update();
}

// Without an active id, no row is active.
bool OldRecordsModal::is_active(const Json& session) const { return active_ && *active_ == session_id(session); }

// Row texts are built once per id and returned from the cache by value.
RowTexts OldRecordsModal::texts(const Json& session) {
    const std::int64_t id = session_id(session);
    auto it = texts_.find(id);
    if (it == texts_.end()) it = texts_.emplace(id, texts_of(session)).first;
    return it->second;
}

Badge OldRecordsModal::badge(const Json& session) { return badge_of(session, is_active(session)); }

// Not cached, because the result depends on whether the resume and edit callbacks were given and
// on the session's record count.
RowActions OldRecordsModal::actions(const Json& session) {
    const std::int64_t id = session_id(session);
    return actions_of(session, is_active(session), static_cast<bool>(on_resume_), static_cast<bool>(on_load_edit_),
                      counts_.count(id));
}

void OldRecordsModal::toggle(std::int64_t id) {
    // erase returns 0 for an id that is not checked yet, and that id is then inserted, so one call
    // both ticks and unticks.
    if (!checked_.erase(id)) checked_.insert(id);
    update_selection();
}

void OldRecordsModal::set_all(bool on) {
    // Only the sessions currently shown are affected; ticks on filtered-out sessions stay either
    // way.
    for (const Json& s : shown_) {
        if (on) checked_.insert(session_id(s));
        else checked_.erase(session_id(s));
    }
    update_selection();
}

IdList OldRecordsModal::checked_ids() const {
    IdList out;
    // Walks sessions_ rather than checked_, so ids come in list order.
    for (const Json& s : sessions_)
        if (checked_.count(session_id(s))) out.push_back(session_id(s));
    return out;
}

std::vector<Json> OldRecordsModal::checked_sessions() const {
    std::vector<Json> out;
    for (const Json& s : sessions_)
        if (checked_.count(session_id(s))) out.push_back(s);
    return out;
}

std::chrono::system_clock::time_point OldRecordsModal::now() const {
    // A clock in the seams fixes the time stamp that goes into file names.
    return deps_.seams.clock ? deps_.seams.clock->now() : std::chrono::system_clock::now();
}

void OldRecordsModal::do_resume(const Json& session) {
    // The callback is copied out of the window before close() schedules the window's deletion.
    const SessionFn callback = on_resume_;
    close();  // the page acts on a closed window only
    if (callback) callback(session);
}

void OldRecordsModal::do_load_edit(const Json& session) {
    const SessionFn callback = on_load_edit_;
    close();
    if (callback) callback(session);
}

void OldRecordsModal::open_more_menu(const Json& session, const QRect& button) {
    auto* menu = new ui_kit::KitMenu(this);
    QAction* complete = menu->add_action("MAIL", T(qv::tr("E-postaları tamamla")));
    connect(complete, &QAction::triggered, this, [this, session] { do_complete_emails(session); });
    more_menu_ = menu;
    // The menu is placed 220 pixels left of the button's right edge and 4 pixels below it, in
    // global coordinates; a null rectangle falls back to the cursor position.
    const QPoint at = button.isNull()
                          ? QCursor::pos()
                          : list->viewport()->mapToGlobal(QPoint(button.x() + button.width() - 220,
                                                                 button.y() + button.height() + 4));
    ui_kit::popup_menu(menu, at, this);
}

void OldRecordsModal::do_complete_emails(const Json& session) {
    // The parent page and, for a scan page, its results view are read before close(), because the
    // completion starts over the page and not over this window.
    QWidget* page = parentWidget();
    shell::ResultsView* viewer = nullptr;
    if (auto* scan = dynamic_cast<shell::ScanView*>(page)) viewer = scan->results_view();
    close();
    try {
        if (deps_.complete_emails) deps_.complete_emails(page, session, viewer);
        else email_complete::start_email_completion(page, session, viewer);
    } catch (...) {
        // Errors go to the page because this window is already closed.
        ui_kit::error(page, T(qv::tr("Hata")), what_of(std::current_exception()));
    }
}

// Returns nothing after telling the user why: no ids, an export job already running, or zero
// records.
std::optional<std::int64_t> OldRecordsModal::collect_count(const IdList& ids) {
    if (ids.empty()) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("En az bir kayıt seçin.")));
        return std::nullopt;
    }
    if (ui_kit::export_job_running(this)) return std::nullopt;
    // Counting happens before any file dialog, so a selection without data is caught before a path
    // is asked for.
    const std::int64_t n = export_jobs::count_records(ids);
    if (n == 0) {
        ui_kit::info(this, T(qv::tr("Bilgi")), T(qv::tr("Seçilen kayıtlarda veri bulunamadı.")));
        return std::nullopt;
    }
    return n;
}

void OldRecordsModal::do_export(const QString& kind) {
    try {
        const IdList ids = checked_ids();
        const std::optional<std::int64_t> n = collect_count(ids);
        if (!n) return;
        // The base name carries a time stamp: sessions named a_x and b_y give a_b_ followed by
        // yyyyMMdd_HHmmss.
        const QString base = detail::build_filename_ts(checked_sessions(), now());
        if (kind == QLatin1String("all")) export_all(ids, *n, base);
        else export_one(kind, ids, *n, base);
    } catch (...) {
        ui_kit::error(this, T(qv::tr("Hata")), export_jobs::error_text(std::current_exception()));
    }
}

void OldRecordsModal::export_one(const QString& kind, const IdList& ids, std::int64_t n, const QString& base) {
    struct Format {
        const char* kind;
        const char* ext;
        const char* filter;
        const char* job;
    };
    static constexpr Format FORMATS[] = {{"excel", ".xlsx", "Excel (*.xlsx)", "xlsx"},
                                         {"xml", ".xml", "XML (*.xml)", "xml"},
                                         {"pdf", ".pdf", "PDF (*.pdf)", "pdf"}};
    const auto format = std::find_if(std::begin(FORMATS), std::end(FORMATS),
                                     [&](const Format& f) { return kind == QLatin1String(f.kind); });
    // An unknown kind matches no format, and the export ends silently.
    if (format == std::end(FORMATS)) return;
    const QString ext = QString::fromLatin1(format->ext);
    // The large-PDF question uses n, counted earlier; declining it ends the export.
    if (kind == QLatin1String("pdf") && !export_jobs::ask_large_pdf(this, n)) return;
    std::optional<QString> chosen = ui_kit::choose_save_file(this, {}, base + ext, QString::fromLatin1(format->filter));
    if (!chosen || chosen->isEmpty()) return;
    QString path = *chosen;
    // The extension is appended only when the name lacks it in any letter case, so "report.XLSX"
    // is kept and "report" becomes "report.xlsx".
    if (!path.endsWith(ext, Qt::CaseInsensitive)) path += ext;
    // The path is built from UTF-16, so characters in the chosen name are carried over unchanged.
    const std::filesystem::path target(path.toStdU16String());
    if (!export_jobs::targets_ok(this, {target})) return;

    // The window may close or be deleted while the job runs; these QPointers let the callbacks
    // choose a live target through report_target.
    const QPointer<OldRecordsModal> self(this);
    const QPointer<QWidget> page(parentWidget());
    auto job = export_jobs::load_and_write(ids, format->job, target, {}, std::nullopt, deps_.seams);
    ui_kit::run_busy(
        this, T(qv::tr("Dışa aktarılıyor…")), std::move(job),
        [self, page, path](const export_jobs::JobResult& result) {
            QWidget* at = report_target(self, page);
            // A zero count from the job is reported as no data, even though collect_count saw
            // records earlier.
            if (result.count == 0) {
                ui_kit::info(at, T(qv::tr("Bilgi")), T(qv::tr("Seçilen kayıtlarda veri bulunamadı.")));
                return;
            }
            const std::string count = numbers::group_localized(result.count);
            ui_kit::info(at, T(qv::tr("Başarılı")),
                         QStringLiteral("%1 %2\n%3").arg(T(count), T(qv::tr("kayıt aktarıldı:", {{"n", count}})), path));
            report_unread(at, result);
        },
        [self, page](std::exception_ptr error, std::string) {
            ui_kit::error(report_target(self, page), T(qv::tr("Hata")), export_jobs::error_text(error));
        });
}

void OldRecordsModal::export_all(const IdList& ids, std::int64_t n, const QString& base) {
    const std::optional<QString> folder = ui_kit::choose_dir(this, T(qv::tr("Kayıt klasörü seçin")));
    if (!folder || folder->isEmpty()) return;
    const QString settled = ui_kit::export_all_base(this, *folder, base);
    const export_jobs::FormatChoice choice = export_jobs::all_formats(this, n);
    const std::filesystem::path dir(folder->toStdU16String());
    const std::string stem = settled.toStdString();
    std::vector<std::filesystem::path> targets;
    // Only paths whose extension is among the chosen formats are passed to targets_ok and written.
    for (const auto& [ext, path] : export_manager::export_all_paths(dir, stem))
        if (std::find(choice.formats.begin(), choice.formats.end(), ext) != choice.formats.end()) targets.push_back(path);
    if (!export_jobs::targets_ok(this, targets)) return;

    const QPointer<OldRecordsModal> self(this);
    const QPointer<QWidget> page(parentWidget());
    auto job = export_jobs::load_and_write(ids, "all", dir, stem, choice.formats, deps_.seams);
    ui_kit::run_busy(
        this, T(qv::tr("Dışa aktarılıyor…")), std::move(job),
        [self, page, skipped = choice.skipped](const export_jobs::JobResult& result) {
            QWidget* at = report_target(self, page);
            // A missing per-format result is handled like an empty export.
            if (result.count == 0 || !result.results) {
                ui_kit::info(at, T(qv::tr("Bilgi")), T(qv::tr("Seçilen kayıtlarda veri bulunamadı.")));
                return;
            }
            ui_kit::report_export_all(at, *result.results, result.count, skipped);
            report_unread(at, result);
        },
        [self, page](std::exception_ptr error, std::string) {
            ui_kit::error(report_target(self, page), T(qv::tr("Hata")), export_jobs::error_text(error));
        });
}

void OldRecordsModal::do_custom() {
    const IdList ids = checked_ids();
    // Checked before the name is built, so no window opens with nothing selected.
    if (ids.empty()) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("En az bir kayıt seçin.")));
        return;
    }
    try {
        const QString base = detail::build_filename_ts(checked_sessions(), now());
        if (deps_.custom_export) deps_.custom_export(this, ids, base);
        else open_custom_default(this, ids, base);
    } catch (...) {
        ui_kit::error(this, T(qv::tr("Hata")), what_of(std::current_exception()));
    }
}

void OldRecordsModal::do_history() {
    try {
        // History does not depend on the selection, so no ids are checked here.
        if (deps_.export_history) deps_.export_history(this);
        else export_history::open_export_history(this);
    } catch (...) {
        ui_kit::error(this, T(qv::tr("Hata")), what_of(std::current_exception()));
    }
}

void OldRecordsModal::do_audience(const QString& platform) {
    const IdList ids = checked_ids();
    // As in do_custom, an empty selection stops the action before any window opens.
    if (ids.empty()) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("En az bir kayıt seçin.")));
        return;
    }
    try {
        if (deps_.audience_export) deps_.audience_export(this, ids, platform);
        else open_audience_default(this, ids, platform);
    } catch (...) {
        ui_kit::error(this, T(qv::tr("Hata")), what_of(std::current_exception()));
    }
}

}  // namespace qv::old_records
