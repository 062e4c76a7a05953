/*
 * Builds the paged results viewer (search box, table, counters and page buttons) and keeps it in
 * step with a live session. Each page read runs on a worker through read_page, which also prepares
 * the rows not yet shown. fetch_gen_ numbers the reads so only the latest answer reaches
 * apply_page, which either merges the page into the model or replaces it while keeping scroll and
 * selection. The total and the e-mail count come from separate worker reads, checked against keys
 * and generations. Addresses reported by events wait in pending_emails_ and a timer flushes them
 * into the cells and the count. Hovering a row shows a HintTip.
 */
#include "app_qt/windows/data_viewer/data_viewer.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelection>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/db_manager/reads.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/windows/data_viewer/biz_model.h"
#include "app_qt/windows/data_viewer/biz_table.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "app_qt/windows/data_viewer/rows.h"

namespace qv::data_viewer {

using namespace qv::ui_kit;

namespace {

QString commas(std::int64_t n) { return QString::fromStdString(numbers::group_comma(n)); }

// Stands for a number still being counted.
const QString kCounting = QStringLiteral("\u2026");

}  // namespace

DataViewerDeps default_data_viewer_deps() {
    DataViewerDeps deps;
    // Asks for PAGE_SIZE records of the page and, only when with_total is set, their total in the
    // same read.
    deps.read_page = [](std::int64_t session, std::int64_t page, const std::string& search, bool with_total) {
        db_manager::BusinessPage read = db_manager::get_businesses_page(session, page, PAGE_SIZE, search, with_total);
        return PageRead{std::move(read.records), read.total};
    };
    deps.read_total = [](std::int64_t session, const std::string& search) {
        return db_manager::get_businesses_total(session, search);
    };
    deps.read_email_ids = [](std::int64_t session) { return db_manager::get_email_ids(session); };
    deps.read_records = [](const std::vector<std::int64_t>& ids) {
        std::vector<Json> wanted(ids.begin(), ids.end());
        return db_manager::get_businesses_by_ids(wanted);
    };
    return deps;
}

DataViewer::DataViewer(QWidget* parent, DataViewerDeps deps) : QWidget(parent), deps_(std::move(deps)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(10);

    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    top->addWidget(lab(T(qv::tr("Filtre:")), 12, 500, "sub"));
    search = new SearchField(this);
    search->setPlaceholderText(T(qv::tr("Ara...")));
    search->setFixedSize(240, 32);
    search->setFont(qfont(12));
    search->setClearButtonEnabled(true);
    top->addWidget(search);
    top->addStretch(1);
    count_lbl = lab(T(qv::tr("Toplam:")) + " 0 " + T(qv::tr("kayıt")), 12, 600, "ink");
    top->addWidget(count_lbl);
    root->addLayout(top);

    table = new BizTable(this);
    model = new BizModel(table);
    table->setModel(model);
    table->setBorderVisible(true);
    table->setBorderRadius(10);
    table->setFont(qfont(12));
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(44);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setMouseTracking(true);
    QHeaderView* header = table->horizontalHeader();
    header->setFixedHeight(40);
    header->setMinimumSectionSize(48);
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setTextElideMode(Qt::ElideRight);
    // Each column can be resized by the user and starts at its preferred width. setup_header may
    // then replace these with saved widths.
    for (int i = 0; i < COLUMN_COUNT; ++i) {
        header->setSectionResizeMode(i, QHeaderView::Interactive);
        table->setColumnWidth(i, COLUMNS[static_cast<std::size_t>(i)].preferred);
    }
    table->setup_header();
    root->addWidget(table, 1);

    connect(header, &QHeaderView::sectionClicked, this, &DataViewer::sort_by_section);
    connect(table, &QAbstractItemView::doubleClicked, this, &DataViewer::open_row);
    table->viewport()->installEventFilter(this);
    // After any model change that can move or drop rows, updateSelectedRows runs on the table.
    const auto take_selection = [this] { table->updateSelectedRows(); };
    connect(model, &QAbstractItemModel::modelReset, this, take_selection);
    connect(model, &QAbstractItemModel::layoutChanged, this, take_selection);
    connect(model, &QAbstractItemModel::rowsRemoved, this, take_selection);

    auto* foot = new QHBoxLayout();
    foot->setContentsMargins(2, 0, 0, 0);
    foot->setSpacing(6);
    footer_lbl = lab({}, 12, 400, "sub");
    foot->addWidget(footer_lbl);
    foot->addStretch(1);
    prev_btn = soft_btn(strip_emoji(T(qv::tr("◀  Önceki"))), "LEFT_ARROW", 30);
    page_badge = new QLabel(QStringLiteral("1 / 1"), this);
    page_badge->setObjectName(QStringLiteral("QvPageBadge"));
    page_badge->setFont(qfont(12, 600));
    page_badge->setAlignment(Qt::AlignCenter);
    page_badge->setMinimumWidth(64);
    page_badge->setFixedHeight(30);
    themed(page_badge, [] {
        return QStringLiteral("#QvPageBadge{background:%1;color:%2;border-radius:8px;padding:0 12px;}")
            .arg(tint(QStringLiteral("brand"), 0.12), c(QStringLiteral("brand")));
    });
    // With a right-to-left layout direction, the arrow icon sits after the text.
    next_btn = soft_btn(T(qv::tr("Sonraki >")).remove('>').trimmed(), "RIGHT_ARROW", 30);
    next_btn->setLayoutDirection(Qt::RightToLeft);
    foot->addWidget(prev_btn);
    foot->addWidget(page_badge);
    foot->addWidget(next_btn);
    root->addLayout(foot);
    set_nav(false, false);
    set_labels(0, 0, 1);
    connect(prev_btn, &QPushButton::clicked, this, &DataViewer::go_prev);
    connect(next_btn, &QPushButton::clicked, this, &DataViewer::go_next);

    search_timer_.setSingleShot(true);
    search_timer_.setInterval(deps_.search_delay_ms);
    connect(&search_timer_, &QTimer::timeout, this, &DataViewer::run_search);
    // Typing restarts the single-shot timer, so a search runs search_delay_ms after the last
    // keystroke. Return runs it at once.
    connect(search, &QLineEdit::textChanged, this, [this] {
        search_timer_.stop();
        search_timer_.start();
    });
    connect(search, &QLineEdit::returnPressed, this, [this] {
        search_timer_.stop();
        run_search();
    });
    email_timer_.setSingleShot(true);
    email_timer_.setInterval(deps_.email_delay_ms);
    connect(&email_timer_, &QTimer::timeout, this, &DataViewer::flush_emails);
    on_theme([this] { table->viewport()->update(); }, this);
}

// tip_ has no parent widget, so it is deleted here.
DataViewer::~DataViewer() { delete tip_; }

QString DataViewer::search_text() const { return search->text(); }

// The total counts only when it was read for the same session and search text as the rows on
// display.
bool DataViewer::total_known() const { return shown_key_ && total_key_ == shown_key_; }

std::int64_t DataViewer::page_count() const {
    // Ceiling division, never below 1: a total of 0 or 200 gives 1 page, and 201 gives 2.
    return std::max<std::int64_t>(1, (total_ + PAGE_SIZE - 1) / PAGE_SIZE);
}

void DataViewer::load_session(std::int64_t session_id) {
    // A different session drops the queued addresses, the ids already counted and the last count's
    // snapshot. Loading the same session again keeps them, but the counter is set to 0 until the
    // new count arrives.
    if (session_id_ != session_id) {
        pending_emails_.clear();
        event_ids_.clear();
        counted_ids_ = {};
    }
    session_id_ = session_id;
    delta_disabled_ = false;
    last_rendered_page_ = -1;
    need_ecount_ = true;
    email_count_ = 0;
    // A count started before this call is not taken.
    email_counting_.reset();
    ++email_count_gen_;
    go_page(0, false);
}

void DataViewer::refresh(bool force_full) {
    if (!session_id_) return;
    // last_rendered_page_ = -1 makes apply_page replace the rows instead of merging. keep_view_
    // holds on to scroll and selection, and a new e-mail count is requested.
    if (force_full) {
        last_rendered_page_ = -1;
        keep_view_ = true;
        need_ecount_ = true;
    }
    go_page(nav_page_, true);
}

void DataViewer::refresh_counters() {
    if (!session_id_) return;
    const std::int64_t session = *session_id_;
    const std::string text = search->text().toStdString();
    const std::uint64_t gen = fetch_gen_;
    auto read = deps_.read_total;
    run_bg(
        this, [read, session, text]() -> std::optional<std::int64_t> { return read(session, text); },
        [this, session, text, gen](std::optional<std::int64_t> n) {
            // The answer is dropped when a page read has started since (fetch_gen_ moved on), or
            // the session or search text changed. The total shown then always belongs to the rows
            // on display.
            if (!n || gen != fetch_gen_ || session_id_ != session || search->text().toStdString() != text) return;
            total_ = *n;
            total_key_ = std::make_pair(session, text);
            show_counters();
            if (on_count_change_) on_count_change_(total_);
        },
        [](std::exception_ptr, std::string) {}, "qv-dv-count");
}

void DataViewer::go_page(int page, bool background) {
    if (!session_id_) return;
    const std::int64_t session = *session_id_;
    const std::string text = search->text().toStdString();
    // A background read during a busy one is folded into refetch_ and runs for nav_page_ once the
    // busy one lands. A read the user asks for always starts, and the fetch_gen_ bump makes older
    // answers stale.
    if (background && fetch_busy_) {
        refetch_ = true;
        return;
    }
    const std::uint64_t gen = ++fetch_gen_;
    nav_page_ = page;
    // Whole pages leave the flushes nothing to count by: every background page is counted again. The
    // e-mail count reads every record of the session; it follows the rows on its own worker, never holding
    // them back. A read the user waits for leaves the total to a worker too.
    if (background && delta_disabled_) need_ecount_ = true;
    const bool with_total = background;
    fetch_busy_ = true;
    auto read = deps_.read_page;
    // Records not on display are prepared as whole rows on the worker (their raw data read for the
    // freshness, their texts made): the GUI thread only takes them up. Rows already shown stay as they are.
    const QStringList shown = model->ids();
    std::unordered_set<std::string> known;
    for (const QString& id : shown) known.insert(id.toStdString());
    using Answer = std::pair<PageRead, BizModel::Prepared>;
    run_bg(
        this, [read, session, page, text, with_total, known = std::move(known)] {
            Answer out{read(session, page, text, with_total), {}};
            // Taken once per read, so every prepared row's freshness is measured against the same
            // moment.
            const freshness::DateTime now = freshness::now_local();
            out.second.resize(out.first.rows.size());
            for (std::size_t i = 0; i < out.first.rows.size(); ++i) {
                const Json& record = out.first.rows[i];
                const auto id = record.is_object() ? record.find("id") : record.end();
                // Records without an id, or already on display, leave their slot empty.
                if (id == record.end() || known.contains(id_text(*id))) continue;
                out.second[i] = prepare(record, now);
            }
            return out;
        },
        [this, gen, session, text, page](Answer answer) {
            // A stale answer returns without touching fetch_busy_, which belongs to the newer
            // read.
            if (gen != fetch_gen_) return;
            fetch_busy_ = false;
            apply_page(gen, session, text, page, std::move(answer.first), std::move(answer.second));
            if (refetch_) {
                refetch_ = false;
                // A background refresh asked for while busy runs now, for the page current at this
                // moment.
                go_page(nav_page_, true);
            }
            // Addresses that flush_emails held back during the read get their timer again.
            resume_email_flush();
        },
        [this, gen](std::exception_ptr, std::string trace) {
            // A failure clears the busy flag only for the current read. The trace is printed and
            // the rows stay as they were.
            if (gen == fetch_gen_) fetch_busy_ = false;
            std::printf("%s\n", trace.c_str());
            resume_email_flush();
        },
        "qv-dv-page");
}

void DataViewer::apply_page(std::uint64_t gen, std::int64_t session, const std::string& text, int page,
                            PageRead answer, BizModel::Prepared prepared) {
    if (gen != fetch_gen_ || session_id_ != session || search->text().toStdString() != text) return;
    if (answer.total) {
        total_ = *answer.total;
        total_key_ = std::make_pair(session, text);
    }
    page_ = page;
    shown_key_ = std::make_pair(session, text);
    // While the total is unknown, a full page of 200 rows is the only sign that a next page
    // exists.
    last_page_full_ = answer.rows.size() >= static_cast<std::size_t>(PAGE_SIZE);
    // Rows are merged only when the page already rendered is read again and merging has not been
    // refused. A page change, a new search or a forced refresh (last_rendered_page_ -1) replaces
    // them.
    const bool delta = page == last_rendered_page_ && !delta_disabled_;
    // Scroll and selection survive only a forced refresh of the page still shown.
    const bool keep = keep_view_ && page == shown_page_;
    keep_view_ = false;
    shown_page_ = page;
    populate(answer.rows, std::move(prepared), delta, keep);
    last_rendered_page_ = page;
    if (!total_known()) count_after_page(session, text);
    // An e-mail count starts only when one is wanted and none is running for this session.
    if (need_ecount_ && email_counting_ != session) count_emails_after_page(session);
    show_counters();
    if (total_known() && on_count_change_) on_count_change_(total_);
}

void DataViewer::count_after_page(std::int64_t session, const std::string& text) {
    const auto key = std::make_pair(session, text);
    // Only one count runs for each session and search pair. A repeat request while it runs returns
    // here.
    if (counting_ == key) return;
    counting_ = key;
    auto read = deps_.read_total;
    run_bg(
        this, [read, session, text]() -> std::optional<std::int64_t> { return read(session, text); },
        [this, key](std::optional<std::int64_t> n) {
            if (counting_ == key) counting_.reset();
            // Rows of another search on display, or a total already taken from a later read.
            if (!n || shown_key_ != key || total_key_ == key) return;
            total_ = *n;
            total_key_ = key;
            show_counters();
            if (on_count_change_) on_count_change_(total_);
        },
        [this, key](std::exception_ptr, std::string) {
            if (counting_ == key) counting_.reset();
        },
        "qv-dv-count");
}

void DataViewer::count_emails_after_page(std::int64_t session) {
    email_counting_ = session;
    flushed_during_count_.clear();
    const std::uint64_t gen = ++email_count_gen_;
    auto read = deps_.read_email_ids;
    run_bg(
        this,
        [read, session] {
            std::vector<std::int64_t> ids = read(session);
            // binary_search needs counted_ids_ in order. The ids are sorted and de-duplicated only
            // when they are not already strictly increasing, so [3,5,5,9] becomes [3,5,9].
            if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) != ids.end()) {
                std::sort(ids.begin(), ids.end());
                ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            }
            return ids;
        },
        [this, session, gen](std::vector<std::int64_t> ids) {
            if (gen != email_count_gen_) return;  // a later count is on its way
            email_counting_.reset();
            // The result is taken only while the same session is loaded and a count is still
            // wanted.
            if (session_id_ == session && need_ecount_) {
                // The finder stores an address before it hands it over, so the snapshot holds every address
                // flushed before the read began. One flushed since is in it when it was stored before the
                // read, and counted here when it was not; one still waiting is counted by its flush the same
                // way. No address is left for another read.
                counted_ids_ = std::move(ids);
                std::int64_t after_read = 0;
                for (const std::int64_t id : flushed_during_count_)
                    if (!std::binary_search(counted_ids_.begin(), counted_ids_.end(), id)) ++after_read;
                // For example, with a snapshot of [3,5,9] and ids 5 and 12 flushed during the
                // read, only 12 is missing from the snapshot, so the count is 3 + 1 = 4.
                email_count_ = static_cast<std::int64_t>(counted_ids_.size()) + after_read;
                need_ecount_ = false;
            }
            flushed_during_count_.clear();
            show_counters();
        },
        [this, gen](std::exception_ptr, std::string) {
            if (gen != email_count_gen_) return;
            // The e-mail counter stays as it was, flushes since counted against the count before.
            email_counting_.reset();
            flushed_during_count_.clear();
            show_counters();
        },
        "qv-dv-count");
}

void DataViewer::show_counters() {
    // A negative shown_page_ falls back to page_.
    const int page = shown_page_ < 0 ? page_ : shown_page_;
    // Before any rows are shown, the known branch runs with the stored total.
    if (total_known() || !shown_key_) {
        const std::int64_t pages = page_count();
        set_labels(page, total_, pages);
        set_nav(page > 0, page < pages - 1);
    } else {
        // Until the count comes: no number, and next while the page is full.
        set_labels(page, std::nullopt, 0);
        set_nav(page > 0, last_page_full_);
    }
}

void DataViewer::populate(const std::vector<Json>& rows, BizModel::Prepared prepared, bool delta, bool keep_view) {
    hide_tip();
    if (delta) {
        // A refused merge leaves the prepared rows untouched for the full reload.
        if (model->delta(rows, std::move(prepared))) return;
        delta_disabled_ = true;  // a row without id: whole pages from now on
        keep_view = true;
    }
    // Scroll position and selected record ids are taken before set_rows. Selection is kept by id,
    // not row number, because the new rows can sit at other positions.
    const int scroll = keep_view ? table->verticalScrollBar()->value() : 0;
    QSet<QString> selected;
    if (keep_view && table->selectionModel())
        for (const QModelIndex& index : table->selectionModel()->selectedRows())
            if (const PreparedRow* row = model->row_at(index.row())) selected.insert(QString::fromStdString(id_text(row->id)));
    model->set_rows(rows, std::move(prepared));
    if (!selected.isEmpty()) {
        QItemSelection selection;
        // Rows whose ids were selected before are selected again across all columns.
        for (int r = 0; r < model->rowCount(); ++r)
            if (selected.contains(QString::fromStdString(id_text(model->row_at(r)->id))))
                selection.select(model->index(r, 0), model->index(r, COLUMN_COUNT - 1));
        table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // When the view is not kept, scroll is 0, so a replaced page starts at the top.
    table->verticalScrollBar()->setValue(scroll);
}

void DataViewer::update_business_email(std::int64_t business_id, const std::string& email) {
    // Empty addresses are ignored. A later address for the same id replaces the queued one.
    if (email.empty()) return;
    pending_emails_[business_id] = QString::fromStdString(email);
    // The running timer is not restarted, so a burst is flushed email_delay_ms after its first
    // address.
    if (!email_timer_.isActive()) email_timer_.start();
}

void DataViewer::resume_email_flush() {
    if (!pending_emails_.empty() && !email_timer_.isActive()) email_timer_.start();
}

void DataViewer::update_business_emails(const std::map<std::int64_t, std::string>& emails) {
    for (const auto& [id, email] : emails) update_business_email(id, email);
}

// Only ids shown on the current page are read back, synchronously on the calling thread. Their
// non-empty e-mails then go through the same queue as event addresses.
void DataViewer::update_rows(const std::vector<std::int64_t>& ids) {
    const QStringList shown = model->ids();
    std::vector<std::int64_t> wanted;
    for (const std::int64_t id : ids)
        if (shown.contains(QString::number(id))) wanted.push_back(id);
    if (wanted.empty() || !deps_.read_records) return;
    try {
        std::map<std::int64_t, std::string> found;
        for (const auto& [id, record] : deps_.read_records(wanted)) {
            const Json email = record.value("email", Json());
            if (email.is_string() && !email.get<std::string>().empty()) found[id] = email.get<std::string>();
        }
        update_business_emails(found);
    } catch (...) {
        // A failed read waits for the next event.
    }
}

void DataViewer::flush_emails() {
    if (pending_emails_.empty()) return;
    // A page read that replaces the rows is under way: written now, the addresses would land in rows about
    // to go, and the page may have been read before they were stored. They wait for the page.
    if (fetch_busy_ && nav_page_ != last_rendered_page_) return;
    std::map<std::int64_t, QString> batch;
    // Swapping empties the queue in one step, so addresses arriving during the model update wait
    // for the next flush.
    batch.swap(pending_emails_);
    // An id counts by its first address of the session, unless the last count holds it. Whether its cell
    // was empty says nothing: the page and the count are read at different moments. A count being read
    // takes the ids flushed meanwhile when its answer comes.
    QHash<QString, QString> cells;
    cells.reserve(static_cast<qsizetype>(batch.size()));
    std::int64_t counted = 0;
    for (const auto& [id, email] : batch) {
        cells.insert(QString::number(id), email);
        // event_ids_ takes each id once per session. A second address for the same business
        // updates the cell but is not counted again.
        if (!event_ids_.insert(id).second) continue;
        if (email_counting_) flushed_during_count_.insert(id);
        // For example, with counted_ids_ [3,5,9] and new ids 5 and 12 in the batch, only 12 adds
        // to the count.
        if (!std::binary_search(counted_ids_.begin(), counted_ids_.end(), id)) ++counted;
    }
    model->update_emails(cells);
    email_count_ += counted;
    show_counters();
}

// The e-mail count does not depend on the search: a search does not read it again.
void DataViewer::run_search() {
    // -1 makes the result replace the rows. A search always starts on the first page, in the
    // foreground.
    last_rendered_page_ = -1;
    go_page(0, false);
}

void DataViewer::go_prev() {
    if (nav_page_ > 0) go_page(nav_page_ - 1, false);
}

void DataViewer::go_next() {
    // While the total is unknown, next moves only past a full page.
    if (!total_known()) {
        if (last_page_full_) go_page(nav_page_ + 1, false);
        return;
    }
    // The last page index is (total - 1) / 200: a total of 401 gives 2, and a total of 0 gives 0.
    const std::int64_t last = std::max<std::int64_t>(0, (total_ - 1) / PAGE_SIZE);
    if (nav_page_ < last) go_page(nav_page_ + 1, false);
}

void DataViewer::set_labels(int page, std::optional<std::int64_t> total, std::int64_t pages) {
    // Without a total, the pages argument is ignored and both figures show the ellipsis.
    const QString shown_total = total ? commas(*total) : kCounting;
    const QString shown_pages = total ? QString::number(pages) : kCounting;
    page_badge->setText(QString::number(page + 1) + " / " + shown_pages);
    count_lbl->setText(T(qv::tr("Toplam:")) + ' ' + shown_total + ' ' + T(qv::tr("kayıt")));
    QString footer = shown_total + ' ' + T(qv::tr("kayıt"));
    // While the count is read again, the figure from before it would pass for the session's.
    if (email_recount_shown())
        footer += QStringLiteral("  ·  ") + kCounting + ' ' + T(qv::tr("e-posta"));
    else if (email_count_ > 0)
        footer += QStringLiteral("  ·  ") + commas(email_count_) + ' ' + T(qv::tr("e-posta"));
    footer += QStringLiteral("  |  ") + T(qv::tr("Sayfa")) + ' ' + QString::number(page + 1) + '/' + shown_pages;
    footer_lbl->setText(footer);
}

void DataViewer::set_nav(bool prev, bool next) {
    prev_btn->setEnabled(prev);
    prev_btn->setCursor(prev ? Qt::PointingHandCursor : Qt::ArrowCursor);
    next_btn->setEnabled(next);
    next_btn->setCursor(next ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void DataViewer::sort_by_section(int section) {
    // Clicking the same column flips the direction, and a new column starts ascending. Selection
    // is cleared because row positions change.
    if (sort_col_ == section) sort_asc_ = !sort_asc_;
    else sort_asc_ = true;
    sort_col_ = section;
    table->clearSelection();
    model->sort_by(section, sort_asc_);
}

void DataViewer::open_row(const QModelIndex& index) {
    hide_tip();
    try {
        const PreparedRow* row = model->row_at(index.row());
        // The record is read fresh by id instead of taken from the row. Detail opens only for
        // integer ids that are found.
        if (!row || !row->id.is_number_integer() || !deps_.read_records) return;
        const std::int64_t id = row->id.get<std::int64_t>();
        const auto found = deps_.read_records({id});
        const auto it = found.find(id);
        if (it == found.end() || !deps_.open_detail) return;
        deps_.open_detail(window(), it->second);
    } catch (const std::exception& e) {
        // Any exception is printed and no window opens.
        std::printf("detail window: %s\n", e.what());
    }
}

bool DataViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table->viewport()) {
        switch (event->type()) {
            case QEvent::MouseMove: {
                auto* move = static_cast<QMouseEvent*>(event);
                on_hover(move->position().toPoint(), move->globalPosition().toPoint());
                break;
            }
            case QEvent::Leave:
            case QEvent::Hide:
            case QEvent::MouseButtonDblClick:
                hide_tip();
                break;
            default:
                break;
        }
    }
    // Events are never consumed here; they pass on after the tip is handled.
    return QWidget::eventFilter(watched, event);
}

void DataViewer::on_hover(const QPoint& position, const QPoint& global) {
    const QModelIndex index = table->indexAt(position);
    if (!index.isValid()) {
        hide_tip();
        return;
    }
    // The tip follows rows, not the pointer. Moving within the same row leaves it in place, and a
    // new row moves it 16 px right and 28 px below the pointer.
    if (tip_ && tip_->isVisible() && tip_->row == index.row()) return;
    // Created on first hover and kept for the viewer's lifetime.
    if (!tip_) tip_ = new HintTip();
    tip_->row = index.row();
    tip_->adjustSize();
    tip_->move(global + QPoint(16, 28));
    tip_->show();
}

void DataViewer::hide_tip() {
    if (!tip_) return;
    tip_->hide();
    // Clearing the row makes the next hover over the same row show the tip again.
    tip_->row.reset();
}

void DataViewer::hideEvent(QHideEvent* event) {
    // The tip is a separate top-level window, so it would otherwise stay on screen after the
    // viewer is hidden.
    hide_tip();
    QWidget::hideEvent(event);
}

}  // namespace qv::data_viewer
