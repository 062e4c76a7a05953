// table_shots [out_dir]: on an X display (Xvfb, no window manager) shows the live results table over
// fixture rows, drives it with real X input through xdotool (hover, click to select, drag a column edge,
// right-click the header and choose its reset entry), checks what the table did, and writes
// table_light.png, table_dark.png, table_narrow.png, header_menu.png, and the past-sessions list as
// sessions_light.png and sessions_dark.png (pointer over a more button, a row checked by a click), when an
// out_dir is given.
// Prints one line per check; exits non-zero when one fails (77 without a display or xdotool).
// LOCALAPPDATA should point at a scratch folder: the walk writes the width file there.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "app/common/pyjson.h"
#include "app/freshness/freshness.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/windows/data_viewer/biz_delegate.h"
#include "app_qt/windows/data_viewer/biz_model.h"
#include "app_qt/windows/data_viewer/biz_table.h"
#include "app_qt/windows/data_viewer/col_widths.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "app_qt/windows/old_records/session_list.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/shots.h"
#include "tests/windows/walk_support/x_input.h"

namespace {

using namespace qv;
using namespace qv::data_viewer;

using qv::walk::move_args;
using qv::walk::report;

// A short default settle, used after each xdotool call and each sort, so Qt handles the queued X
// events before the next check reads the table.
void settle(int ms = 60) { qv::walk::settle(ms); }

// The bound only ends a hung walk: a loaded machine can take tens of seconds over input an idle one takes at once.
bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) { return qv::walk::wait_for(done, bound_ms); }

// Each batch of xdotool arguments is followed by a settle, so pointer moves and clicks have
// reached the widgets before the caller starts polling.
void xdotool(const QStringList& args) {
    qv::walk::xdotool(args);
    settle();
}

// A review `days` old, as the engine writes exact dates.
Json reviews(std::optional<int> days) {
    // Without an age the record still gets an empty raw_data object, so it reads as having no
    // reviews rather than having none of the field. With days 20, the single review is dated 480
    // hours before now, written as year-month-day.
    Json raw = Json::object();
    if (!days) return raw;
    const auto when = freshness::now_local() - std::chrono::hours(24 * *days);
    raw["user_reviews"] = Json::array({Json{{"Name", "Ayşe"}, {"Rating", 5}, {"published_at", freshness::format_ymd(when)}}});
    return raw;
}

// Forty records cycle arrays of unequal length: 14 names, 7 categories, 6 districts, 10 ratings
// and 7 ages. Neighbouring rows therefore mix differently. Record 8, for example, gets the empty
// title, Restoran, Üsküdar, rating 4.8 and a review 20 days old.
std::vector<Json> fixture_records() {
    const char* names[] = {"Kahve Durağı", "Ege Balıkçısı", "Zeytin Ağacı Lokantası", "Çınar Fırını", "Mavi Kuaför",
                           "Işık Eczanesi", "Güneş Oto Servis", "Boğaziçi Pastanesi Kadıköy Şubesi", "", "Lale Çiçekçilik",
                           "Anadolu Kitabevi", "Yıldız Dişçilik", "Öztürk Nalbur", "Şahin Kırtasiye"};
    const char* categories[] = {"Kafe", "Restoran", "Restoran", "Fırın", "Kuaför", "Eczane", "Oto servis"};
    const char* districts[] = {"Kadıköy", "Beşiktaş", "Üsküdar", "Karşıyaka", "Çankaya", "Nilüfer"};
    // Ratings mix real numbers, comma-decimal text, zero, empty and non-numeric text, so the table
    // must render every shape the engine may write.
    const Json ratings[] = {4.5, "4,7", 3.9, 0, 5.0, "", 4.2, "abc", 4.8, 3.1};
    const std::optional<int> ages[] = {3, 20, 45, 75, 200, 500, std::nullopt};
    std::vector<Json> out;
    for (int i = 0; i < 40; ++i) {
        const std::string title = names[i % std::size(names)];
        const std::string district = districts[i % std::size(districts)];
        Json raw = reviews(ages[i % std::size(ages)]);
        // Every fifth record has reviews_count as the text "1.234"; the rest get i*17 % 900, so
        // i=7 gives 119. Website is empty on every third record and email is present only on every
        // fourth.
        out.push_back(Json{
            {"id", 1000 + i},
            {"title", title},
            {"category", categories[i % std::size(categories)]},
            {"address", "Caferağa Mah. Moda Cad. No:" + std::to_string(10 + i) + ", " + district + "/İstanbul"},
            {"phone", "+90 216 555 " + std::to_string(1000 + i * 37)},
            {"website", i % 3 == 0 ? "" : "https://www.ornek" + std::to_string(i) + ".com.tr"},
            {"rating", ratings[i % std::size(ratings)]},
            {"reviews_count", i % 5 == 0 ? Json("1.234") : Json(i * 17 % 900)},
            {"email", i % 4 == 0 ? "info@ornek" + std::to_string(i) + ".com.tr" : ""},
            {"raw_data", pyjson::dumps(raw)},
            {"created_at", freshness::format_ymd_hms(freshness::now_local())},
        });
    }
    return out;
}

// An empty dir means no out_dir was given, so pictures are skipped and reported as saved. The
// walk's checks still decide the exit code.
bool save(const QPixmap& pm, const QString& dir, const QString& name) {
    return dir.isEmpty() || qv::walk::save_shot(pm, QDir(dir).filePath(name));
}

// xdotool moves the pointer in screen coordinates, so each widget-local point is mapped to global
// before use.
QPoint global_of(QWidget* w, QPoint local) { return w->mapToGlobal(local); }

// The past-sessions list over fixture sessions, with one row checked and session 3 running.
struct SessionOwner : old_records::SessionListOwner {
    // Sessions 2 and 5 start checked; toggle adds or removes ids from this set, and a check below
    // looks for id 1 here.
    std::set<std::int64_t> checked{2, 5};
    bool is_checked(std::int64_t id) const override { return checked.contains(id); }
    old_records::RowTexts texts(const Json& s) override { return old_records::texts_of(s); }
    // Only session 3 is passed as running, so exactly one row shows the running badge.
    old_records::Badge badge(const Json& s) override { return old_records::badge_of(s, old_records::session_id(s) == 3); }
    // Session 4 reports zero records; the others get id*123457 % 2000000, so id 2 gives 246914.
    std::int64_t count(std::int64_t id) override { return id == 4 ? 0 : id * 123457 % 2000000; }
    old_records::RowActions actions(const Json& s) override {
        const std::int64_t id = old_records::session_id(s);
        // The running flag again matches session 3, and the record count comes from count above so
        // the actions agree with it.
        return old_records::actions_of(s, id == 3, true, true, count(id));
    }
    void toggle(std::int64_t id) override {
        // erase returns 0 when the id was absent, in which case it is inserted: one call flips the
        // row's checked state.
        if (!checked.erase(id)) checked.insert(id);
    }
    // Resume, edit and the more menu do nothing here; the walk only hovers the more button and
    // never opens its menu.
    void do_resume(const Json&) override {}
    void do_load_edit(const Json&) override {}
    void open_more_menu(const Json&, const QRect&) override {}
};

// Eight sessions with ids 1 to 8. Index 3 (id 4) has an empty status. Cities cycle three cities,
// one city and none, so i=0 has three, i=1 one and i=2 none.
std::vector<Json> fixture_sessions() {
    const char* statuses[] = {"completed", "paused", "running", "", "interrupted", "cancelled", "completed", "paused"};
    const char* keywords[] = {"kafe", "oto servis", "diş hekimi", "kuaför", "restoran", "eczane", "fırın", "çiçekçi"};
    std::vector<Json> out;
    for (int i = 0; i < 8; ++i) {
        const std::string kw = keywords[i];
        Json cities = i % 3 == 0 ? Json::array({"İzmir", "Ankara", "Bursa"}) : i % 3 == 1 ? Json::array({"İstanbul"}) : Json::array();
        // keywords, countries and cities are stored as JSON text via pyjson::dumps, the same way
        // raw_data is above.
        out.push_back(Json{{"id", i + 1},
                           {"name", kw + "_2026101" + std::to_string(i) + "_124923"},
                           {"status", statuses[i]},
                           {"created_at", "2026-10-1" + std::to_string(i) + " 12:49:23"},
                           {"keywords", pyjson::dumps(Json::array({kw, kw + " 2"}))},
                           {"countries", pyjson::dumps(Json::array({"Türkiye", "Almanya", "Fransa"}))},
                           {"cities", pyjson::dumps(cities)},
                           {"total_queries", 120},
                           {"completed_queries", 45 + i}});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The skip code returns before a QApplication exists, so a machine without a display or
    // xdotool exits cleanly.
    if (const int skip = qv::walk::use_x("table_shots")) return skip;
    QApplication app(argc, argv);
    // With no argument, out stays empty and save skips every picture.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!out.isEmpty()) QDir().mkpath(out);
    ui_kit::init_theme();
    ui_kit::set_dark(false, false);
    QApplication::setFont(ui_kit::app_font());
    ui_kit::init_bridge();
    // Removing any width file left by an earlier run keeps the first check honest: stale saved
    // widths would count as user widths.
    std::filesystem::remove(colw_file());

    QWidget window;
    window.setObjectName(QStringLiteral("TablePage"));
    ui_kit::themed(&window, [] { return QStringLiteral("#TablePage{background:%1;}").arg(ui_kit::c("page")); });
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* table = new BizTable(&window);
    auto* model = new BizModel(table);
    model->set_rows(fixture_records());
    table->setModel(model);
    // Every column is made user-resizable and started at its preferred width before the header is
    // set up.
    for (int i = 0; i < COLUMN_COUNT; ++i) {
        table->horizontalHeader()->setSectionResizeMode(i, QHeaderView::Interactive);
        table->setColumnWidth(i, COLUMNS[static_cast<std::size_t>(i)].preferred);
    }
    table->verticalHeader()->setDefaultSectionSize(44);
    table->horizontalHeader()->setFixedHeight(40);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setBorderVisible(true);
    table->setBorderRadius(10);
    table->setup_header();
    layout->addWidget(table);
    window.setGeometry(20, 20, 1400, 760);
    window.show();
    // The pointer is only moved once the window is exposed; before that, X input may not reach it.
    wait_for([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    settle(400);

    // No user widths yet, and the first column at 220 px or more, means the table is laying out
    // widths itself.
    report(!table->user_widths() && table->columnWidth(0) >= 220, "proportional widths at start",
           QString::number(table->columnWidth(0)));

    // Hover a row with the real pointer.
    const auto row_point = [&](int row, int col) {
        // The point is 40 px into the cell at its vertical centre, mapped from viewport
        // coordinates, which is where visualRect is measured.
        const QRect r = table->visualRect(model->index(row, col));
        return global_of(table->viewport(), QPoint(r.left() + 40, r.center().y()));
    };
    xdotool(move_args(row_point(3, 2)));
    report(wait_for([&] { return table->rowDelegate()->hoverRow() == 3; }), "pointer over row 3 hovers it",
           QString::number(table->rowDelegate()->hoverRow()));

    // Click selects.
    xdotool(move_args(row_point(5, 2)) + QStringList{"click", "1"});
    // The selection must be exactly row 5: a leftover or extra row fails the check.
    report(wait_for([&] { return table->rowDelegate()->selectedRows() == QSet<int>{5}; }), "a click selects row 5");
    xdotool(move_args(row_point(6, 3)));
    report(wait_for([&] { return table->rowDelegate()->hoverRow() == 6; }), "hover moves to row 6 beside the selection");
    // The pointer still rests on row 6 while the selection sits on row 5, so both pictures show
    // hover and selection together.
    qv::walk::in_light_and_dark(
        [&](bool dark) { save(window.grab(), out, "table_" + qv::walk::mode_name(dark) + ".png"); }, 200);

    // Sorting by a header click keeps the selection on its record.
    const QString selected_id = QString::fromStdString(id_text(model->row_at(5)->id));
    // The record's id is taken before sorting because row numbers change; after sorting, ids()
    // locates the same record.
    model->sort_by(C_RATING, false);
    settle(100);
    // If the id were not found, indexOf gives -1 and the selection comparison fails.
    const int moved = static_cast<int>(model->ids().indexOf(selected_id));
    report(table->rowDelegate()->selectedRows() == QSet<int>{moved}, "the selection follows its record when sorted",
           QString::number(moved));

    // Drag the edge of the address column 60 px to the right.
    QHeaderView* header = table->horizontalHeader();
    const int before = table->columnWidth(2);
    // The edge is the last pixel of column 2 in header viewport coordinates, at the header's
    // mid-height, where the resize handle sits.
    const QPoint edge = global_of(header, QPoint(header->sectionViewportPosition(2) + before - 1, header->height() / 2));
    QStringList drag = move_args(edge) + QStringList{"mousedown", "1", "sleep", "0.05"};
    // Six 10 px steps move 60 px in all, with short sleeps so the header sees motion between press
    // and release. The check below accepts 50 px to allow some slack.
    for (int i = 1; i <= 6; ++i) drag += move_args(edge + QPoint(10 * i, 0)) + QStringList{"sleep", "0.02"};
    xdotool(drag + QStringList{"mouseup", "1"});
    report(wait_for([&] { return table->columnWidth(2) >= before + 50; }), "dragging the address edge widens it",
           QString("%1 -> %2").arg(before).arg(table->columnWidth(2)));
    // The drag must persist widths under STATE_KEY, and the reset check later expects that entry
    // gone.
    report(wait_for([&] { return colw_load(STATE_KEY).has_value(); }), "the widths reach the width file");
    window.resize(1100, 760);
    settle(300);
    // After shrinking the window, the dragged width must not be rescaled back to proportional.
    report(table->columnWidth(2) >= before + 50, "kept widths survive a narrower window");
    save(window.grab(), out, "table_narrow.png");

    // Right-click the header: the menu opens; take its picture and choose its entry with the pointer.
    bool menu_seen = false;
    // The action is armed before the right-click below; it fires only once the menu is visible and
    // exposed, takes the picture, then clicks the first entry.
    qv::walk::act_when(
        [&] {
            QMenu* menu = ui_kit::held_menu(table);
            return menu && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed();
        },
        [&] {
            QMenu* menu = ui_kit::held_menu(table);
            menu_seen = true;
            // The grab is widened 40 px on the sides and bottom and 60 px above, so the header
            // under the menu shows too.
            const QRect g = menu->geometry().adjusted(-40, -60, 40, 40);
            save(QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()), out,
                 "header_menu.png");
            const QRect item = menu->actionGeometry(menu->actions().value(0));
            xdotool(move_args(menu->mapToGlobal(item.center())) + QStringList{"click", "1"});
        },
        "the header menu opens");
    // A right-click (button 3) at x 300 on the header opens its menu.
    xdotool(move_args(global_of(header, QPoint(300, header->height() / 2))) + QStringList{"click", "3"});
    // Both conditions are needed: the menu was actually shown, and choosing its entry cleared the
    // user widths.
    report(wait_for([&] { return menu_seen && !table->user_widths(); }), "the header menu resets the widths");
    report(!colw_load(STATE_KEY).has_value(), "the reset removes the widths from the file");
    settle(200);

    // Leaving the table clears the hover.
    xdotool(move_args(global_of(&window, QPoint(5, 5))));
    // A hoverRow of -1 means no row is hovered once the pointer sits at the window's corner,
    // outside the table.
    report(wait_for([&] { return table->rowDelegate()->hoverRow() == -1; }), "leaving the table clears the hover");

    // The past-sessions list: pictures in both modes with the pointer over a row's more button.
    {
        // The block scopes the second window, the owner and the session model to the session
        // checks.
        QWidget page;
        page.setObjectName(QStringLiteral("TablePage"));
        ui_kit::themed(&page, [] { return QStringLiteral("#TablePage{background:%1;}").arg(ui_kit::c("card")); });
        auto* box = new QVBoxLayout(&page);
        box->setContentsMargins(12, 12, 12, 12);
        box->setSpacing(0);
        SessionOwner owner;
        auto* list = new old_records::SessionListView(owner);
        old_records::SessionModel sessions;
        sessions.set_rows(fixture_sessions());
        list->setModel(&sessions);
        box->addWidget(new old_records::SessionHeader);
        box->addWidget(list);
        page.setGeometry(40, 40, 860, 440);
        page.show();
        wait_for([&] { return page.windowHandle() && page.windowHandle()->isExposed(); });
        settle(300);
        // The last button rectangle for row 1 is the more button; its centre is where the pointer
        // rests for the pictures.
        const auto more = list->row_delegate()->row_buttons(list->visualRect(sessions.index(1)), *sessions.session_at(1));
        xdotool(move_args(global_of(list->viewport(), more.back().second.center())));
        report(wait_for([&] { return list->mouse_pos().has_value(); }), "the list follows the pointer");
        // A click at x 200 on row 0, which holds session id 1, should toggle that id into the
        // owner's checked set.
        xdotool(move_args(global_of(list->viewport(), QPoint(200, list->visualRect(sessions.index(0)).center().y()))) +
                QStringList{"click", "1"});
        report(wait_for([&] { return owner.checked.contains(1); }), "a click on a row checks it");
        // The pointer returns over the more button so both pictures show its hover state.
        xdotool(move_args(global_of(list->viewport(), more.back().second.center())));
        qv::walk::in_light_and_dark(
            [&](bool dark) { save(page.grab(), out, "sessions_" + qv::walk::mode_name(dark) + ".png"); }, 200);
    }

    std::printf("%s\n", qv::walk::failures == 0 ? "all checks passed" : "some checks FAILED");
    // Exits 1 if any report failed; skipped runs have already returned the use_x code.
    return qv::walk::failures == 0 ? 0 : 1;
}
