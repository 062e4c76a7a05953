// viewer_walk [out_dir]: the scraping page over a fixture session of 450 records on an X display (Xvfb, no
// window manager), its results table driven with real X input through xdotool: the first page's rows, a
// search typed into the filter field, a search whose count is held back (its rows first, no number
// until the count comes), the search cleared, addresses found while the e-mail count is read (no figure until
// it comes, then the store's), page 2 by the next button, the hover hint, and a
// double-click that opens the business detail window of the row under the pointer. Writes
// viewer_search_light/dark.png, viewer_counting_light/dark.png, viewer_emails_light/dark.png, viewer_page2.png, viewer_hint_light/dark.png and viewer_detail.png when an
// out_dir is given. Prints one line per check; exits non-zero when one fails (77 without a display or
// xdotool). LOCALAPPDATA should point at a scratch folder: the walk writes a database there.
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "app/db_manager/db_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/windows/business_detail/business_detail.h"
#include "app_qt/windows/data_viewer/biz_model.h"
#include "app_qt/windows/data_viewer/biz_table.h"
#include "app_qt/windows/data_viewer/data_viewer.h"
#include "app_qt/windows/data_viewer/rows.h"
#include "support/record_fixture.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/shots.h"
#include "tests/windows/walk_support/x_input.h"

namespace {

using namespace qv;

using qv::walk::move_args;
using qv::walk::report;

void settle(int ms = 60) { qv::walk::settle(ms); }

bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) { return qv::walk::wait_for(done, bound_ms); }

void xdotool(const QStringList& args) {
    qv::walk::xdotool(args);
    settle();
}

void save(const QPixmap& pm, const QString& dir, const QString& name) {
    if (!dir.isEmpty()) qv::walk::save_shot(pm, QDir(dir).filePath(name));
}

// The screen around a widget and the hint beside it (the hint is a window of its own).
QPixmap screen_around(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = qv::walk::use_x("viewer_walk")) return skip;
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!out.isEmpty()) QDir().mkpath(out);
    qv::walk::init_look();
    ui_kit::set_dark(false, false);
    db_manager::init_db();
    const std::int64_t session = fixture::write_session(450);

    // The detail window as the program opens it, without the AI library.
    QPointer<business_detail::BusinessDetailModal> detail;
    Json detail_record;
    // While set, counts wait on their worker: the rows of a search show before its total.
    std::atomic<bool> hold_counts{false};
    // While set, the session's e-mail count waits on its worker.
    std::atomic<bool> hold_email_count{false};
    scraper_page::ScraperPageDeps deps = scraper_page::default_scraper_page_deps();
    deps.viewer = [&] {
        data_viewer::DataViewerDeps viewer = data_viewer::default_data_viewer_deps();
        viewer.read_total = [&hold_counts, real = viewer.read_total](std::int64_t session, const std::string& text) {
            while (hold_counts) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return real(session, text);
        };
        viewer.read_email_ids = [&hold_email_count, real = viewer.read_email_ids](std::int64_t session) {
            while (hold_email_count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return real(session);
        };
        viewer.open_detail = [&](QWidget* parent, const Json& record) {
            detail_record = record;
            detail = new business_detail::BusinessDetailModal(parent, record, windows::AiAccess{});
        };
        return viewer;
    };
    scraper_page::ScraperPage page(nullptr, std::move(deps));
    page.setGeometry(20, 20, 1500, 920);
    page.show();
    wait_for([&] { return page.windowHandle() && page.windowHandle()->isExposed(); });
    auto* viewer = qobject_cast<data_viewer::DataViewer*>(page.viewer);
    report(viewer != nullptr, "the page holds the live results table");
    if (!viewer) return 1;
    data_viewer::BizTable* table = viewer->table;
    data_viewer::BizModel* model = viewer->model;
    const auto idle = [&] { return !viewer->fetch_busy() && !viewer->count_busy(); };

    viewer->load_session(session);
    bool ok = wait_for([&] { return viewer->total() == 450 && idle() && model->rowCount() == 200; });
    report(ok, "the first page shows 200 of 450", QString::number(model->rowCount()));
    report(viewer->page_badge->text() == "1 / 3" && viewer->next_btn->isEnabled() && !viewer->prev_btn->isEnabled(),
           "badge and buttons of the first page", viewer->page_badge->text());
    settle(300);

    // Type a search with the keyboard: the websites site12 and site120..site129 match.
    const QPoint field = viewer->search->mapToGlobal(viewer->search->rect().center());
    xdotool(move_args(field) + QStringList{"click", "1"});
    report(wait_for([&] { return viewer->search->hasFocus(); }), "a click focuses the search field");
    xdotool({"type", "--delay", "60", "site12"});
    ok = wait_for([&] { return viewer->search_text() == "site12"; });
    report(ok, "the typed text is in the field", viewer->search_text());
    ok = wait_for([&] { return viewer->total() == 11 && idle() && model->rowCount() == 11; });
    report(ok, "the search shows the 11 matching records", QString::number(viewer->total()));
    report(viewer->total_known() && viewer->count_lbl->text() == "Toplam: 11 kayıt",
           "the counter shows the search's count", viewer->count_lbl->text());
    report(viewer->page_badge->text() == "1 / 1" && !viewer->next_btn->isEnabled(), "one page of results");
    qv::walk::in_light_and_dark(
        [&](bool dark) { save(page.grab(), out, "viewer_search_" + qv::walk::mode_name(dark) + ".png"); }, 300, 200);

    // A search of all 450 records with its count held back: its first page shows, the counters show no number.
    hold_counts = true;
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "60", "site"});
    xdotool({"key", "Return"});
    ok = wait_for([&] { return viewer->search_text() == "site" && !viewer->fetch_busy() && viewer->count_busy() &&
                               model->rowCount() == 200; });
    report(ok, "the search's first page shows while its count runs", QString::number(model->rowCount()));
    report(viewer->count_lbl->text() == QStringLiteral("Toplam: \u2026 kayıt") &&
               viewer->page_badge->text() == QStringLiteral("1 / \u2026") && viewer->next_btn->isEnabled(),
           "no number while counting, next open from a full page",
           viewer->count_lbl->text() + " | " + viewer->page_badge->text() + " | " + viewer->footer_lbl->text());
    qv::walk::in_light_and_dark(
        [&](bool dark) { save(page.grab(), out, "viewer_counting_" + qv::walk::mode_name(dark) + ".png"); }, 300, 200);
    hold_counts = false;
    ok = wait_for([&] { return idle() && viewer->total_known() && viewer->total() == 450; });
    report(ok && viewer->count_lbl->text() == "Toplam: 450 kayıt" && viewer->page_badge->text() == "1 / 3",
           "the count arrives and fills the counters", viewer->count_lbl->text());

    // Clear it again: Enter searches at once.
    xdotool({"key", "ctrl+a", "BackSpace", "Return"});
    report(wait_for([&] { return viewer->search_text().isEmpty() && viewer->total() == 450 && idle(); }),
           "clearing the field shows every record again");

    // Addresses found while the session's e-mail count is read, as at a scan's end: the finder stores each one
    // before it hands it over. The footer shows no figure while the count runs, then the store's, and the
    // addresses after it count once each.
    const auto stored_emails = [&] { return db_manager::get_email_count(session); };
    const auto emails_shown = [&](std::int64_t n) {
        return viewer->email_count() == n && !viewer->email_recount_shown() &&
               viewer->footer_lbl->text().contains("  " + QString::number(n) + " e-posta  |");
    };
    const auto found = [&](int row, const std::string& email) {
        const Json id = model->row_at(row)->id;
        db_manager::update_business_email(id.get<std::int64_t>(), email);
        viewer->update_business_email(id.get<std::int64_t>(), email);
    };
    hold_email_count = true;
    viewer->refresh(true);
    ok = wait_for([&] { return viewer->email_recount_shown() && !viewer->fetch_busy(); });
    report(ok, "a full refresh counts the e-mails again", viewer->footer_lbl->text());
    found(3, "bulundu1@ornek.com.tr");
    found(4, "bulundu2@ornek.com.tr");
    ok = wait_for([&] { return !viewer->emails_pending(); });
    report(ok && viewer->footer_lbl->text().contains(QStringLiteral("\u2026 e-posta")),
           "addresses found meanwhile fill their rows, the footer gives no figure", viewer->footer_lbl->text());
    hold_email_count = false;
    ok = wait_for([&] { return idle() && emails_shown(stored_emails()); });
    report(ok, "the count arrives as the store's",
           viewer->footer_lbl->text() + " | store " + QString::number(stored_emails()));
    found(5, "bulundu3@ornek.com.tr");
    found(3, "ikinci@ornek.com.tr");
    ok = wait_for([&] { return !viewer->emails_pending() && emails_shown(stored_emails()); });
    report(ok, "addresses after the count count once each",
           viewer->footer_lbl->text() + " | store " + QString::number(stored_emails()));
    qv::walk::in_light_and_dark(
        [&](bool dark) { save(page.grab(), out, "viewer_emails_" + qv::walk::mode_name(dark) + ".png"); }, 300, 200);

    // Page 2 by the next button.
    const QPoint next = viewer->next_btn->mapToGlobal(viewer->next_btn->rect().center());
    xdotool(move_args(next) + QStringList{"click", "1"});
    ok = wait_for([&] { return viewer->page() == 1 && idle(); });
    report(ok, "the next button shows page 2", viewer->page_badge->text());
    report(viewer->page_badge->text() == "2 / 3" && viewer->prev_btn->isEnabled() && model->rowCount() == 200 &&
               viewer->footer_lbl->text().endsWith("Sayfa 2/3"),
           "badge, footer and rows of page 2", viewer->footer_lbl->text());
    const QString first_on_page2 = QString::fromStdString(data_viewer::id_text(model->row_at(0)->id));
    settle(300);
    save(page.grab(), out, "viewer_page2.png");

    // Hover a row with the real pointer: the hint appears beside it and stays within the row.
    const auto row_point = [&](int row, int dx) {
        const QRect r = table->visualRect(model->index(row, 2));
        return table->viewport()->mapToGlobal(QPoint(r.left() + dx, r.center().y()));
    };
    xdotool(move_args(row_point(2, 40)));
    report(wait_for([&] { return viewer->hint() && viewer->hint()->isVisible() && viewer->hint()->row == 2; }),
           "the pointer over row 3 shows the hint");
    const QPoint hint_at = viewer->hint() ? viewer->hint()->pos() : QPoint();
    xdotool(move_args(row_point(2, 120)));
    report(viewer->hint() && viewer->hint()->pos() == hint_at, "the hint stays put within its row");
    settle(300);
    const QRect around = QRect(table->mapToGlobal(QPoint(0, 0)), QSize(900, 420));
    save(screen_around(around), out, "viewer_hint_light.png");
    ui_kit::set_dark(true, false);
    xdotool(move_args(row_point(4, 60)));
    report(wait_for([&] { return viewer->hint() && viewer->hint()->isVisible() && viewer->hint()->row == 4; }),
           "the hint moves to row 5");
    settle(300);
    save(screen_around(around), out, "viewer_hint_dark.png");
    ui_kit::set_dark(false, false);
    settle(200);

    // Leaving the table hides the hint.
    xdotool(move_args(page.mapToGlobal(QPoint(5, 5))));
    report(wait_for([&] { return viewer->hint() && !viewer->hint()->isVisible(); }), "leaving the table hides the hint");

    // A double-click opens the detail window of that row's record.
    const QString wanted = QString::fromStdString(data_viewer::id_text(model->row_at(6)->id));
    xdotool(move_args(row_point(6, 60)) + QStringList{"click", "--repeat", "2", "--delay", "80", "1"});
    report(wait_for([&] { return detail && detail->isVisible(); }), "a double-click opens the detail window");
    report(!detail_record.is_null() && QString::fromStdString(data_viewer::id_text(detail_record["id"])) == wanted,
           "the window shows the record of that row", wanted + " on a page starting at " + first_on_page2);
    report(viewer->hint() && !viewer->hint()->isVisible(), "the hint is hidden after the double-click");
    settle(500);
    if (detail) save(detail->grab(), out, "viewer_detail.png");
    if (detail) detail->close();
    wait_for([&] { return !detail || !detail->isVisible(); });

    page.shutdown();
    std::printf("%s\n", qv::walk::failures == 0 ? "all checks passed" : "some checks FAILED");
    return qv::walk::failures == 0 ? 0 : 1;
}
