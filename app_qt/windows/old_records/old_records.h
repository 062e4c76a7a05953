#pragma once
// The past-sessions window "Eski Kayıtlar": every stored scraping session in one painted list, with search,
// a status filter and check boxes; the checked sessions are exported together (standard formats, custom
// export, ad audiences), and one session goes back to the scraping page to be resumed, loaded for editing
// or completed with e-mail addresses. The window never deletes or renames a session.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/core/export_jobs.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/shell/page.h"
#include "app_qt/windows/old_records/session_list.h"
#include "app_qt/windows/old_records/session_rules.h"

namespace qv::old_records {

using SessionFn = std::function<void(const Json& session)>;
using IdList = std::vector<std::int64_t>;

// What the window calls out to. Empty members take the program's own: the store, the export windows and
// the e-mail completion. Tests and the window harness replace them.
struct OldRecordsDeps {
    std::function<std::vector<Json>()> sessions;  // every session, newest first
    // Both empty: the store's grouped count with the per-session fallback.
    SessionCounts::Grouped grouped_counts;
    SessionCounts::Single session_count;
    std::function<void(QWidget* parent, const IdList& ids, const QString& base_name)> custom_export;
    std::function<void(QWidget* parent)> export_history;
    std::function<void(QWidget* parent, const IdList& ids, const QString& platform)> audience_export;
    std::function<void(QWidget* page, const Json& session, shell::ResultsView* viewer)> complete_emails;
    // The standard exports' writers, file operations and clock (also the clock of the file-name stamp).
    export_jobs::JobSeams seams;
};

namespace detail {
// The window's search fold: "İ", "I" and "ı" to "i", case-folded, NFKD, combining marks dropped.
QString search_fold(const QString& text);
// The name, keywords, cities and countries, joined by " \x01 " so a query never spans two items, folded.
QString search_text(const Json& session);
// Whether the status filter ("all", "open", "done", "cancel") admits a status key.
bool filter_admits(const QString& filter, const std::string& status_key);
// The base name of an export of the checked sessions (in list order), and its time-stamped form.
QString build_filename(const std::vector<Json>& checked);
QString build_filename_ts(const std::vector<Json>& checked, std::chrono::system_clock::time_point now);
}  // namespace detail

class OldRecordsModal : public ui_kit::BaseModal, public SessionListOwner {
    Q_OBJECT
public:
    // `parent` is the scraping page. The callbacks are the page's resume and load-for-edit entry points
    // (either may be empty); `active_session_id` is the session the page is scanning right now.
    explicit OldRecordsModal(QWidget* parent, SessionFn on_resume = {}, SessionFn on_load_edit = {},
                             std::optional<std::int64_t> active_session_id = std::nullopt, bool auto_show = true,
                             OldRecordsDeps deps = {});

    // What the list asks.
    bool is_checked(std::int64_t session_id) const override { return checked_.count(session_id) > 0; }
    RowTexts texts(const Json& session) override;
    Badge badge(const Json& session) override;
    std::int64_t count(std::int64_t session_id) override { return counts_.count(session_id); }
    RowActions actions(const Json& session) override;
    void toggle(std::int64_t session_id) override;
    void do_resume(const Json& session) override;
    void do_load_edit(const Json& session) override;
    void open_more_menu(const Json& session, const QRect& button) override;

    // Bulk actions.
    void set_all(bool on);
    void do_export(const QString& kind);  // "excel", "xml", "pdf", "all"
    void do_custom();
    void do_history();
    void do_audience(const QString& platform);  // "google", "meta"
    void do_complete_emails(const Json& session);

    // The list again after a change of search or filter.
    void refresh();

    const std::vector<Json>& sessions() const { return sessions_; }
    const std::vector<Json>& shown() const { return shown_; }
    // The checked sessions' ids in list order (newest first).
    IdList checked_ids() const;
    QString filter() const { return filter_; }
    // The overflow menu opened last, while it exists.
    QMenu* more_menu() const { return more_menu_; }

    QLabel* intro = nullptr;
    ui_kit::SearchField* search = nullptr;
    ui_kit::Segmented* pills = nullptr;
    QPushButton* all_btn = nullptr;
    QPushButton* none_btn = nullptr;
    SessionHeader* header = nullptr;
    SessionListView* list = nullptr;
    SessionModel* model = nullptr;
    QLabel* empty = nullptr;
    QLabel* selection = nullptr;
    ui_kit::MenuButton* export_btn = nullptr;
    QPushButton* close_btn = nullptr;

private:
    void build();
    void update_selection();
    bool is_active(const Json& session) const;
    std::vector<Json> checked_sessions() const;
    std::chrono::system_clock::time_point now() const;
    // The standard export's count step: the total, or none when it stopped (after telling the user).
    std::optional<std::int64_t> collect_count(const IdList& ids);
    void export_one(const QString& kind, const IdList& ids, std::int64_t n, const QString& base);
    void export_all(const IdList& ids, std::int64_t n, const QString& base);
    const QString& search_text_of(const Json& session);

    SessionFn on_resume_;
    SessionFn on_load_edit_;
    std::optional<std::int64_t> active_;
    OldRecordsDeps deps_;
    std::vector<Json> sessions_;
    std::vector<Json> shown_;
    std::set<std::int64_t> checked_;
    SessionCounts counts_;
    std::map<std::int64_t, RowTexts> texts_;
    std::map<std::int64_t, QString> search_texts_;
    QString filter_ = QStringLiteral("all");
    QPointer<QMenu> more_menu_;
};

}  // namespace qv::old_records
