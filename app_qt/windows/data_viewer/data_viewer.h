#pragma once
// The live results table of the scraping tab: a search field and counter, the table of one session's
// records 200 to a page, and a footer with the counters and paging. Page and count reads run on workers;
// a generation counter drops late answers. A page the user asks for shows before its total: the count of
// a new search (and the e-mail count of a newly shown session) follows on a worker, and the counters show
// "…" until it comes. A refresh in the background reads the total with its page; the session's e-mail count
// always follows the rows on its own worker, read once: it reads which records held an address in its
// snapshot, so an address handed over while it was read counts once whether the snapshot held it or not.
// While a scan runs, refreshes append only the new rows, and found e-mail addresses are written into the
// shown page in batches; a batch counts the addresses the last count did not hold. GUI thread only.
#include <QLabel>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/shell/page.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "app_qt/windows/data_viewer/rows.h"

namespace qv::ui_kit {
class SearchField;
class VButton;
}  // namespace qv::ui_kit

namespace qv::data_viewer {

class BizModel;
class BizTable;
class HintTip;



// One page read's answer: the rows, and the total when it was asked for.
struct PageRead {
    std::vector<Json> rows;
    std::optional<std::int64_t> total;
};

// The viewer's reads and its detail window; tests slow the reads down or count them.
struct DataViewerDeps {
    // Runs on a worker; failures throw.
    std::function<PageRead(std::int64_t session, std::int64_t page, const std::string& search, bool with_total)>
        read_page;
    // Runs on a worker: the matching records' number.
    std::function<std::int64_t(std::int64_t session, const std::string& search)> read_total;
    // Runs on a worker: the ids of the session's records with an e-mail, whatever the search, ascending and
    // from one snapshot.
    std::function<std::vector<std::int64_t>(std::int64_t session)> read_email_ids;
    // Records by id, on the GUI thread (the double-click and update_rows): missing ids are left out.
    std::function<std::map<std::int64_t, Json>(const std::vector<std::int64_t>& ids)> read_records;
    // Opens the business detail window over `parent` for a record. Empty: nothing opens.
    std::function<void(QWidget* parent, const Json& record)> open_detail;
    int search_delay_ms = 300;
    int email_delay_ms = 300;
};
DataViewerDeps default_data_viewer_deps();

class DataViewer : public QWidget, public shell::ResultsView {
    Q_OBJECT
public:
    explicit DataViewer(QWidget* parent = nullptr, DataViewerDeps deps = default_data_viewer_deps());
    ~DataViewer() override;

    // Shows a session from its first page; another session's pending e-mails are dropped. The search stays.
    void load_session(std::int64_t session_id);
    // Rereads the page last asked for in the background; `force_full` rebuilds it, keeping view and selection.
    void refresh(bool force_full = false);
    // Recounts the matching records in the background; the rows stay.
    void refresh_counters();
    void set_count_callback(std::function<void(std::int64_t total)> callback) { on_count_change_ = std::move(callback); }
    // Queues an address for the next flush (an empty one is ignored).
    void update_business_email(std::int64_t business_id, const std::string& email) override;
    void update_business_emails(const std::map<std::int64_t, std::string>& emails);
    // Writes the waiting addresses into the page and the counter now; the batch timer calls it.
    void flush_emails();
    // Rereads the e-mails of those ids that are on the shown page and queues the non-empty ones.
    void update_rows(const std::vector<std::int64_t>& ids);

    std::int64_t total() const { return total_; }
    int page() const { return page_; }
    std::optional<std::int64_t> session_id() const override { return session_id_; }
    std::int64_t email_count() const { return email_count_; }
    // Whether addresses wait for the next batch.
    bool emails_pending() const { return !pending_emails_.empty(); }
    // Whether the batch came due while a page that replaces the rows was read: it waits for that page.
    bool emails_held_for_page() const { return !pending_emails_.empty() && !email_timer_.isActive(); }
    // Whether the session's e-mail count is being read (the footer shows "…" for it meanwhile).
    bool email_recount_shown() const { return need_ecount_ && email_counting_ && email_counting_ == session_id_; }
    QString search_text() const;
    // Page reads started so far, and whether one is in flight (for tests and the benchmark).
    std::uint64_t fetch_generation() const { return fetch_gen_; }
    bool fetch_busy() const { return fetch_busy_; }
    // Whether the total of the shown search is known, and whether a count that follows a page is running.
    bool total_known() const;
    bool count_busy() const { return counting_.has_value() || email_counting_; }

    ui_kit::SearchField* search = nullptr;
    QLabel* count_lbl = nullptr;
    BizTable* table = nullptr;
    BizModel* model = nullptr;
    QLabel* footer_lbl = nullptr;
    ui_kit::VButton* prev_btn = nullptr;
    QLabel* page_badge = nullptr;
    ui_kit::VButton* next_btn = nullptr;
    // The hover hint, made on first use; its row while shown.
    HintTip* hint() const { return tip_; }

    void go_prev();
    void go_next();
    void sort_by_section(int section);
    void open_row(const QModelIndex& index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void go_page(int page, bool background);
    void apply_page(std::uint64_t gen, std::int64_t session, const std::string& search, int page, PageRead answer,
                    std::vector<std::optional<PreparedRow>> prepared);
    void populate(const std::vector<Json>& rows, std::vector<std::optional<PreparedRow>> prepared, bool delta,
                  bool keep_view);
    // Starts the batch timer again for addresses held back while a page was read.
    void resume_email_flush();
    void run_search();
    void count_after_page(std::int64_t session, const std::string& search);
    void count_emails_after_page(std::int64_t session);
    void show_counters();
    void set_labels(int page, std::optional<std::int64_t> total, std::int64_t pages);
    void set_nav(bool prev, bool next);
    void on_hover(const QPoint& position, const QPoint& global);
    void hide_tip();
    std::int64_t page_count() const;

    DataViewerDeps deps_;
    std::optional<std::int64_t> session_id_;
    int page_ = 0;
    int nav_page_ = 0;
    std::int64_t total_ = 0;
    std::optional<std::pair<std::int64_t, std::string>> total_key_;
    // The (session, search) whose total a count after a page is reading, and the e-mail count's session.
    std::optional<std::pair<std::int64_t, std::string>> counting_;
    std::optional<std::int64_t> email_counting_;
    std::uint64_t email_count_gen_ = 0;
    // The (session, search) of the rows on display.
    std::optional<std::pair<std::int64_t, std::string>> shown_key_;
    bool last_page_full_ = false;
    std::uint64_t fetch_gen_ = 0;
    bool fetch_busy_ = false;
    bool refetch_ = false;
    int last_rendered_page_ = -1;
    int shown_page_ = -1;
    bool delta_disabled_ = false;
    bool keep_view_ = false;
    bool need_ecount_ = true;
    std::int64_t email_count_ = 0;
    std::map<std::int64_t, QString> pending_emails_;
    // The e-mail count is the last count's ids plus the ids flushes counted since: a flush counts an id when
    // the count did not hold it and it is the id's first address of the session. Sorted ids of the count
    // (8 bytes a record with an address); ids flushed before in the session; and the ids whose first address
    // was flushed while the count was read, which the count may or may not hold.
    std::vector<std::int64_t> counted_ids_;
    std::unordered_set<std::int64_t> event_ids_;
    std::unordered_set<std::int64_t> flushed_during_count_;
    std::optional<int> sort_col_;
    bool sort_asc_ = true;
    std::function<void(std::int64_t)> on_count_change_;
    HintTip* tip_ = nullptr;
    QTimer search_timer_;
    QTimer email_timer_;
};

}  // namespace qv::data_viewer
