// email_walk [<out_dir>]: walks the e-mail tab of the main window with real X input (xdotool's XTEST events) on
// an X server without a window manager, as under
//   xvfb-run -a -s "-screen 0 1600x1000x24" email_walk <out_dir>
// The walk runs the program four times in a fresh per-user folder beside the loopback SMTP fake (STARTTLS).
// The first run turns the wheel over the unfocused 'Rastgele sapma' slider at 1366×768 (the left panel
// scrolls, the pace stays; pictured light and dark in <out_dir> when given), saves an account, tests it,
// connects, chooses a seeded session, writes the subject and body with {firma} in the message editor (a
// placeholder chip included), test-sends to a typed address, excludes the third recipient by a double-click,
// sends to the other 4 without pacing, stops during the second mail and closes the window; the second run
// accepts the resume question and, while the fake holds the campaign's login, clicks 'Veri Seti Düzenle',
// which is refused with the table's 'Bilgi' box (pictured light and dark): a data set saved then (an imported list is there to choose)
// would once have become the resumed campaign's recipients. A connect of another account then is refused with
// its 'Uyarı' box (pictured light and dark): it once left the page naming that account while the campaign's
// mails went through its own. Released, the resume finishes (the first run's
// mails read as handled in the earlier run; the
// third recipient, back in the list after the restart, reads as not on the run's list), sorts the table by a
// header click, excludes a row by a double-click and exports the results as CSV through the save dialog. At
// the end every recipient but the third must be in the fake's log exactly once, the third never, and the test
// mail must carry the first recipient's name in its subject.
// The third run connects to a fake of its own and clicks 'Bağlantıyı Kes' while that fake holds the second
// mail's end; only then does the fake drop that connection and refuse the new login. Such a run once left the
// tab at 'Durduruluyor...' for good, refusing every table change: it must end as a stopped run ('Durduruldu',
// the lost mail with its own result, no row waiting, the checkpoint paused, the table taking a double-click
// again; pictured light and dark).
// The fourth run declines to continue the third's campaign and walks the same disconnect against a fake of its
// own that answers the held mail (250) once the walk lets it go. Meanwhile a login with a wrong password is
// refused by that fake: the 'E-posta Hatası' box and 'Bağlı Değil' are the new connection's, while the earlier
// run, its mail still on the wire, stays 'Durduruluyor...' with its rows waiting. The right password connects,
// yet 'Toplu Gönder' asks nothing, even when clicked (pictured light and dark), until the held mail's answer
// ends the earlier run once, as a stopped one ('Durduruldu' with 2 sent, its checkpoint paused). A new run then
// sends to all 5 on the new connection and ends with one 'Tamamlandı' box and its own checkpoint completed
// (pictured light and dark). Such a refused login once ended the earlier run at once, and that run's late end
// was taken for the new run's.
// Prints one line per check; exits non-zero when one fails (77 without a display or xdotool).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/common/clock.h"
#include "app/db_manager/campaigns.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/dialogs/email_dataset.h"
#include "app_qt/dialogs/email_editor.h"
#include "app_qt/dialogs/email_smtp.h"
#include "app_qt/dialogs/email_test.h"
#include "app_qt/pages/email_page.h"
#include "app_qt/pages/email_table.h"
#include "app_qt/shell/main_window.h"
#include "fakes/fake_smtp.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/shots.h"
#include "tests/windows/walk_support/step_walk.h"
#include "tests/windows/walk_support/top_level.h"

namespace {

using namespace std::chrono_literals;
using namespace qv;

using walk::click;
using walk::click_at;
using walk::double_click;
using walk::message_box;
using walk::report;
using walk::Step;
using walk::visible_top;
using walk::Walk;
using walk::xdotool;

void key(const QString& name) { xdotool({"key", name}); }

// Where the walk writes its pictures; none when not given.
QString shots_dir;

// A check that holds once the widget's place on the screen has not changed over three looks in a row, so a
// click aimed at it lands after a resize has laid the window out again.
std::function<bool()> stands_still(std::function<QWidget*()> widget) {
    return [widget = std::move(widget), last = QPoint(-1, -1), still = 0]() mutable {
        QWidget* w = widget();
        if (!w || !w->isVisible()) return false;
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        still = at == last ? still + 1 : 0;
        last = at;
        return still >= 3;
    };
}

void type_into(QWidget* w, const QString& text) {
    click(w);
    xdotool({"key", "ctrl+a", "BackSpace"});
    xdotool({"type", "--delay", "20", text});
}

// The fakes' account password (their scenario's own).
const QString kPassword = "Gizli-Parola-42";

// Fills the account dialog with the fake's account at `port` and `password`, then turns the wheel over the form:
// its buttons are below the fold.
void fill_account(int port, const QString& password = kPassword, const QString& address = "satis@ornek.com.tr") {
    auto* d = visible_top<email_smtp::SmtpConnectModal>();
    type_into(d->email_edit, address);
    type_into(d->password_edit, password);
    type_into(d->host_edit, "127.0.0.1");
    type_into(d->port_edit, QString::number(port));
    const QPoint over = d->host_edit->mapToGlobal(d->host_edit->rect().center());
    xdotool({"mousemove", QString::number(over.x()), QString::number(over.y()), "click", "--repeat", "8", "--delay",
             "30", "5"});
}

bool account_buttons_in_view() {
    auto* d = visible_top<email_smtp::SmtpConnectModal>();
    return d && d->test_btn->visibleRegion().boundingRect() == d->test_btn->rect() &&
           d->save_btn->visibleRegion().boundingRect() == d->save_btn->rect();
}

// The third and fourth runs' servers hold the second mail's DOT here until the walk lets it go: the third once
// it has seen the disconnect take effect, the fourth once it has also seen two logins after it, one refused.
// `bound` only ends the hold of a walk that fails before the release.
class HeldDot {
public:
    explicit HeldDot(std::chrono::seconds bound) : bound_(bound) {}
    // On the server's connection thread.
    void hold(int connection) {
        std::unique_lock lock(mutex_);
        connection_ = connection;
        released_cv_.wait_for(lock, bound_, [this] { return released_; });
    }
    bool holding() const {
        std::lock_guard lock(mutex_);
        return connection_ >= 0 && !released_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }
    // A connection opened after the held mail's: the sender logging in again.
    bool after_held(int connection) const {
        std::lock_guard lock(mutex_);
        return connection_ >= 0 && connection > connection_;
    }

private:
    const std::chrono::seconds bound_;
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    int connection_ = -1;
    bool released_ = false;
};

// Every message box shown in a run, by title: a box that comes and goes between two of the walk's looks counts
// too.
class ShownBoxes : public QObject {
public:
    ShownBoxes() { QCoreApplication::instance()->installEventFilter(this); }
    int count(const QString& title) const { return shown_.value(title); }
    QString list() const {
        QStringList out;
        for (auto it = shown_.begin(); it != shown_.end(); ++it) out << QString("%1×%2").arg(it.key()).arg(it.value());
        return out.join(", ");
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous())
            if (auto* box = qobject_cast<ui_kit::MsgDialog*>(watched)) ++shown_[box->windowTitle()];
        return false;
    }

private:
    QMap<QString, int> shown_;
};

// A hang guard on each program run: on a loaded machine a run takes minutes.
constexpr std::chrono::seconds kRunBound{300};

// The first run writes this file once its stop is taken; the fake then answers the mail it holds.
QString second_mail_release() { return qEnvironmentVariable("LOCALAPPDATA") + "/second_mail_release"; }
// The second run writes the first file as it starts: the fake then holds the resume's login, writes the second
// while it holds it, and answers once the run has written the third.
QString login_hold() { return qEnvironmentVariable("LOCALAPPDATA") + "/login_hold"; }
QString login_held() { return qEnvironmentVariable("LOCALAPPDATA") + "/login_held"; }
QString login_release() { return qEnvironmentVariable("LOCALAPPDATA") + "/login_release"; }

struct Child {
    int port = 0;
    std::string ca;
};

int run_program(int phase, const Child& child) {
    if (phase == 2) std::ofstream(login_hold().toStdString());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "email_walk";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    qv::walk::init_pages();

    std::ifstream in(child.ca);
    const std::string ca_pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> roots = {ca_pem};
    // The third and fourth runs' servers are their own, each holding the second mail's DOT until the walk lets
    // it go. The third's then drops that connection (FIN) and refuses every later login; the fourth's answers
    // the mail (250) and refuses only a wrong password, as any server does. The fourth walks two logins while
    // the mail is held: its hold lasts as long as the run may, as does the second run's held login.
    const std::chrono::seconds hold_bound = phase == 4 || phase == 2 ? kRunBound : 60s;
    HeldDot held_dot(hold_bound);
    std::unique_ptr<fakes::TestAuthority> own_authority;
    std::unique_ptr<fakes::FakeSmtpServer> own_server;
    if (phase >= 3) {
        fakes::SmtpScenario scenario;
        scenario.password = kPassword.toStdString();
        scenario.script = [&held_dot, phase](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
            if (s.verb == "DOT" && s.message == 1) {
                fakes::SmtpStep end = phase == 3 ? fakes::SmtpStep(fakes::SmtpAction::fin)
                                                 : fakes::SmtpStep(fakes::SmtpAction::reply, "250 2.0.0 Ok: queued");
                end.hold = [&held_dot, connection = s.connection] { held_dot.hold(connection); };
                return end;
            }
            if (phase == 3 && s.verb == "AUTH" && held_dot.after_held(s.connection))
                return fakes::SmtpStep(fakes::SmtpAction::reply, "535 5.7.8 Authentication credentials invalid");
            return std::nullopt;
        };
        own_authority = std::make_unique<fakes::TestAuthority>();
        own_server = std::make_unique<fakes::FakeSmtpServer>(scenario, own_authority.get());
        roots.push_back(own_authority->ca_pem());
    }
    const int port = own_server ? own_server->plain_port() : child.port;
    ManualClock no_pacing;  // the sender's waits between mails pass at once
    shell::ShellDeps deps;
    deps.tray = nullptr;
    deps.quit_app = [] { QCoreApplication::quit(); };
    for (shell::PageEntry& entry : deps.pages) {
        if (entry.key != "email") continue;
        entry.factory = [&](shell::MainWindow& window) -> QWidget* {
            email_page::EmailPageDeps page_deps;
            page_deps.check_internet = [](double) { return true; };
            // The second run's login is held for as many walk steps as a loaded machine takes: its resume
            // connect wait becomes a hang guard (and its pump ticks slower, which no step relies on).
            if (phase == 2) page_deps.timer_scale = 10.0;
            page_deps.extra_root_pems = roots;
            page_deps.make_sender = [&] {
                EmailManagerOptions options;
                options.clock = &no_pacing;
                options.extra_root_pems = roots;
                // A held DOT is answered when the walk says so, never cut short by the sender's own wait.
                options.io_timeout = hold_bound + 30s;
                return std::make_unique<EmailManager>(std::move(options));
            };
            return new email_page::EmailPage(&window, page_deps);
        };
    }
    shell::MainWindow window(std::move(deps));
    window.setGeometry(0, 0, 1400, 900);
    window.show();

    email_page::EmailPage* page = nullptr;
    for (const auto& [key, widget] : window.pages())
        if (key == "email") page = qobject_cast<email_page::EmailPage*>(widget);
    if (!page) {
        report(false, "the e-mail tab is built");
        return 1;
    }
    auto exposed = [&] { return window.windowHandle() && window.windowHandle()->isExposed(); };
    QScrollArea* left_scroll = page->findChild<QScrollArea*>("EmailLeftScroll");
    if (!left_scroll) {
        report(false, "the e-mail tab's left panel scrolls");
        return 1;
    }
    auto left_bar = [left_scroll] { return left_scroll->verticalScrollBar(); };
    int wheel_from = 0;
    int wheel_down_at = 0;
    auto box_yes = [](const QString& part) { return [part] { click(message_box(part)->yes_btn); }; };
    auto has_box = [](const QString& part) { return [part] { return message_box(part) != nullptr; }; };

    // Each row's status and time, in the table's order.
    auto resumed_statuses = [&] {
        QStringList out;
        const email_page::RecipientsTable& t = *page->recipients;
        const auto& keys = t.column_keys();
        const int status = static_cast<int>(std::find(keys.begin(), keys.end(), "status") - keys.begin());
        for (int row = 0; row < t.table->rowCount() && status + 1 < t.table->columnCount(); ++row) {
            const QTableWidgetItem* s = t.table->item(row, status);
            const QTableWidgetItem* time = t.table->item(row, status + 1);
            out << (s ? s->text().trimmed() : "?") + (time && time->text().trimmed().isEmpty() ? "" : " @");
        }
        return out;
    };
    const QStringList expected_statuses = {"Önceden işlendi", "Önceden işlendi", "Bu gönderimde yok",
                                           "Gönderildi @", "Gönderildi @"};
    const QStringList stopped_statuses = {"Gönderildi @", "Gönderildi @", "Hariç Tutuldu", "Gönderilmedi",
                                          "Gönderilmedi"};

    // The third and fourth runs' second mail held at its end: the first is sent, the others wait.
    const QStringList under_way = {"Gönderildi @", "Bekliyor", "Bekliyor", "Bekliyor", "Bekliyor"};
    // The fourth run's rows once the held mail is answered and its run has stopped.
    const QStringList stopped_with_two = {"Gönderildi @", "Gönderildi @", "Gönderilmedi", "Gönderilmedi",
                                          "Gönderilmedi"};
    auto texts = [&] {
        return page->status_label->text() + " | " + page->progress_label->text() + " | " +
               page->counts_label->text() + " | " + resumed_statuses().join(", ") + " | held " +
               QString::number(held_dot.holding());
    };
    // The box with `part` in its text and the tab's state, or the state alone.
    auto box_and_texts = [&](const QString& part) {
        return [&, part] {
            ui_kit::MsgDialog* box = message_box(part);
            return box ? box->windowTitle() + ": " + box->label->text().simplified() + " | " + texts() : texts();
        };
    };
    ShownBoxes boxes;
    walk::count_releases();
    int releases_before = 0;
    // Any box on the screen: a change the table refuses shows one.
    auto any_box = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ui_kit::MsgDialog*>(w) && w->isVisible()) return true;
        return false;
    };
    // The third or fourth run's campaign and its checkpoint row as the store has it.
    std::optional<std::int64_t> campaign;
    auto checkpoint_row = [&]() -> Json {
        if (!campaign) return Json();
        SQLite::Database db = db_manager::get_connection();
        return db_manager::query_one(db,
                                     "SELECT status, sent_count, failed_count, last_sent_index "
                                     "FROM email_send_checkpoints WHERE id = ?",
                                     {*campaign})
            .value_or(Json());
    };

    // The third and fourth runs up to the disconnect taking effect while the server holds the second mail's
    // end; `then` acts once that is seen.
    auto disconnect_while_held = [&](std::function<void()> then) {
        return std::vector<Step>{
            {"the window shows", exposed, [&] { click(window.tab_button("email")); }},
            {"the tab pill opens the e-mail tab, 'Bağlı Değil'",
             [&, still = stands_still([&] { return page->connect_btn; })]() mutable {
                 return window.active_tab() == "email" && page->status_label->text() == "Bağlı Değil" && still();
             },
             [&] { click(page->connect_btn); }},
            {"'SMTP Hesabı Bağla' opens the account dialog",
             [] { return visible_top<email_smtp::SmtpConnectModal>() != nullptr; }, [&] { fill_account(port); }},
            {"the wheel scrolls the form to its buttons", account_buttons_in_view,
             [] { click(visible_top<email_smtp::SmtpConnectModal>()->save_btn); }},
            {"'Kaydet ve Bağlan' connects to this run's server: 'Bağlı'",
             [&] { return page->status_label->text() == "Bağlı" && own_server->connections() == 1; },
             [&] { click(page->dataset_btn); }, {}, texts},
            {"'Veri Seti Düzenle' opens the data-set dialog with the seeded session",
             [] {
                 auto* d = visible_top<email_dataset::EmailDatasetModal>();
                 return d && d->session_combo->currentData().isValid();
             },
             [] { click(visible_top<email_dataset::EmailDatasetModal>()->save_btn); }},
            {"'Kaydet ve Kapat' hands over the 5 recipients, each 'Bekliyor'",
             [&] {
                 return page->contacts.size() == 5 &&
                        resumed_statuses() == QStringList{"Bekliyor", "Bekliyor", "Bekliyor", "Bekliyor", "Bekliyor"};
             },
             [&] { click(page->editor_btn); }, {}, texts},
            {"'Taslak Düzenle' opens the message editor",
             [] { return visible_top<email_editor::EmailEditorModal>() != nullptr; },
             [] {
                 auto* d = visible_top<email_editor::EmailEditorModal>();
                 type_into(d->subject_edit, "Duyuru {firma}");
                 type_into(d->body_edit, "Sayin {firma} ekibi");
             }},
            {"the editor holds the typed texts",
             [] {
                 auto* d = visible_top<email_editor::EmailEditorModal>();
                 return d && d->subject_edit->text() == "Duyuru {firma}" &&
                        d->body_edit->toPlainText() == "Sayin {firma} ekibi";
             },
             [] { click(visible_top<email_editor::EmailEditorModal>()->close_save_btn); }},
            {"'Kaydet ve Kapat' hands the texts to the tab",
             [&] {
                 return page->subject_template == "Duyuru {firma}" && page->open_dialog() == nullptr &&
                        page->subject_line->label->text() == "Konu: hazır";
             },
             [&] { click(page->send_btn); }},
            {"'Toplu Gönder' asks first", has_box("5 e-posta gönderilecek."), box_yes("5 e-posta gönderilecek.")},
            {"the first mail's result is shown ('1 / 5', 'Başarılı: 1'), the others wait; the server holds the "
             "second mail at its end",
             [&] {
                 return held_dot.holding() && page->progress_label->text().startsWith("1 / 5") &&
                        page->counts_label->text() == "Başarılı: 1  |  Başarısız: 0" &&
                        page->status_label->text() == "Bağlı" && resumed_statuses() == under_way;
             },
             [&] {
                 campaign = page->checkpoint_id();
                 click(page->disconnect_btn);
             },
             {}, texts},
            {"'Bağlantıyı Kes' takes effect at once: 'Bağlı Değil', 'Durduruluyor...'; the mail under way may "
             "still be sent, so no row reads 'Gönderilmedi'",
             [&] {
                 return page->status_label->text() == "Bağlı Değil" && page->connect_btn->isVisible() &&
                        page->progress_label->text() == "Durduruluyor..." && !page->stop_btn->isEnabled() &&
                        resumed_statuses() == under_way && held_dot.holding();
             },
             std::move(then), {}, texts},
        };
    };

    // The newest checkpoint row: the fourth run's new campaign.
    auto newest_checkpoint = [] {
        SQLite::Database db = db_manager::get_connection();
        return db_manager::query_one(db,
                                     "SELECT id, status, sent_count, failed_count, last_sent_index, total_contacts "
                                     "FROM email_send_checkpoints ORDER BY id DESC LIMIT 1")
            .value_or(Json());
    };

    std::vector<Step> steps;
    if (phase == 1) {
        steps = {
            {"the window shows", exposed, [&] { click(window.tab_button("email")); }},
            {"the tab pill opens the e-mail tab on an empty list with a greyed pager",
             [&] {
                 const email_page::RecipientsTable& t = *page->recipients;
                 return window.active_tab() == "email" && t.page_label->text() == "Sayfa 1/1 (0 kayıt)" &&
                        !t.prev_btn->isEnabled() && !t.next_btn->isEnabled();
             },
             [&] { window.setGeometry(0, 0, 1366, 768); }},
            // The sending pace at a laptop's size: the delay section opened in the left panel.
            {"the window takes 1366×768",
             [&, still = stands_still([&] { return page->sec_delay->header(); })]() mutable {
                 return window.size() == QSize(1366, 768) && still();
             },
             [&] { click(page->sec_delay->header()); }},
            {"the delay section opens with 'Rastgele sapma' at 5 in view, in a panel that can scroll",
             [&, still = stands_still([&] { return page->spread_slider; })]() mutable {
                 QSlider* spread = page->spread_slider;
                 return page->sec_delay->is_expanded() &&
                        page->sec_delay->animation()->state() == QAbstractAnimation::Stopped && still() &&
                        spread->visibleRegion().boundingRect() == spread->rect() && spread->value() == 5 &&
                        !spread->hasFocus() && left_bar()->maximum() > 0;
             },
             [&] {
                 // The pointer comes to rest on the slider, then the wheel turns three notches down.
                 QSlider* spread = page->spread_slider;
                 wheel_from = left_bar()->value();
                 const QPoint over = spread->mapToGlobal(spread->rect().center());
                 xdotool({"mousemove", QString::number(over.x()), QString::number(over.y()), "sleep", "0.2", "click",
                          "--repeat", "3", "--delay", "60", "5"});
             },
             {},
             [&] {
                 return QString("bar max %1, slider in view %2 of %3 px")
                     .arg(left_bar()->maximum())
                     .arg(page->spread_slider->visibleRegion().boundingRect().height())
                     .arg(page->spread_slider->height());
             }},
            {"the wheel over the unfocused slider scrolls the panel; 'Rastgele sapma' stays 5",
             [&, last = -1, still = 0]() mutable {
                 const int at = left_bar()->value();
                 still = at == last ? still + 1 : 0;
                 last = at;
                 return still >= 3 && at > wheel_from && page->spread_slider->value() == 5 &&
                        page->base_slider->value() == 10 && !page->spread_slider->hasFocus();
             },
             [&] {
                 wheel_down_at = left_bar()->value();
                 if (!shots_dir.isEmpty())
                     walk::shoot_light_dark(&window, shots_dir, "email_wheel_1366x768", 300, 300);
                 // Back up with the pointer where it was: the notches land on whatever passes under it.
                 xdotool({"click", "--repeat", "10", "--delay", "60", "4"});
             },
             {},
             [&] {
                 return QString("bar %1 from %2, spread %3, base %4, focus %5")
                     .arg(left_bar()->value())
                     .arg(wheel_from)
                     .arg(page->spread_slider->value())
                     .arg(page->base_slider->value())
                     .arg(page->spread_slider->hasFocus());
             }},
            {"the wheel back up brings the panel to its top; 'Temel gecikme' and 'Rastgele sapma' are unchanged",
             [&] {
                 return left_bar()->value() == 0 && page->spread_slider->value() == 5 &&
                        page->base_slider->value() == 10 && page->delay_random == 5 && page->delay_base == 10;
             },
             [&] { click(page->sec_delay->header()); },
             {},
             [&] {
                 return QString("bar %1 (down at %2), spread %3, base %4")
                     .arg(left_bar()->value())
                     .arg(wheel_down_at)
                     .arg(page->spread_slider->value())
                     .arg(page->base_slider->value());
             }},
            {"the delay section closes",
             [&] {
                 return !page->sec_delay->is_expanded() &&
                        page->sec_delay->animation()->state() == QAbstractAnimation::Stopped;
             },
             [&] { window.setGeometry(0, 0, 1400, 900); }},
            {"the window is back at the walk's size",
             [&, still = stands_still([&] { return page->connect_btn; })]() mutable {
                 return window.size() == QSize(1400, 900) && still();
             },
             [&] { click(page->connect_btn); }},
            {"'SMTP Hesabı Bağla' opens the account dialog",
             [] { return visible_top<email_smtp::SmtpConnectModal>() != nullptr; }, [&] { fill_account(port); }},
            {"the wheel scrolls the form to its buttons", account_buttons_in_view,
             [] { click(visible_top<email_smtp::SmtpConnectModal>()->test_btn); }},
            {"'Bağlantıyı Test Et' reports success",
             [] {
                 auto* d = visible_top<email_smtp::SmtpConnectModal>();
                 return d && d->result_label->text() == "Bağlantı başarılı!";
             },
             [] { click(visible_top<email_smtp::SmtpConnectModal>()->save_btn); }, {},
             [] {
                 auto* d = visible_top<email_smtp::SmtpConnectModal>();
                 if (!d) return QString("no dialog");
                 return d->result_label->text() + " | " + d->email_edit->text() + " | " + d->host_edit->text() +
                        " | " + d->port_edit->text() + " | " + QString::number(d->password_edit->text().size());
             }},
            {"'Kaydet ve Bağlan' connects", [&] { return page->status_label->text() == "Bağlı"; },
             [&] { click(page->dataset_btn); }},
            {"'Veri Seti Düzenle' opens the data-set dialog with the seeded session",
             [] {
                 auto* d = visible_top<email_dataset::EmailDatasetModal>();
                 return d && d->session_combo->currentData().isValid();
             },
             [] { click(visible_top<email_dataset::EmailDatasetModal>()->save_btn); }},
            {"'Kaydet ve Kapat' hands over 5 recipients, one page with nothing before or after",
             [&] {
                 const email_page::RecipientsTable& t = *page->recipients;
                 return page->contacts.size() == 5 && t.page_label->text() == "Sayfa 1/1 (5 kayıt)" &&
                        !t.prev_btn->isEnabled() && !t.next_btn->isEnabled();
             },
             [&] { click(page->editor_btn); }},
            {"'Taslak Düzenle' opens the message editor",
             [] { return visible_top<email_editor::EmailEditorModal>() != nullptr; },
             [] {
                 auto* d = visible_top<email_editor::EmailEditorModal>();
                 type_into(d->subject_edit, "Merhaba {firma}");
                 type_into(d->body_edit, "Sayin {firma} ekibi, sitemiz: ");
                 // The subject has the focus when the chip is clicked: the placeholder still goes to the body.
                 click(d->subject_edit);
                 for (QPushButton* chip : d->chips)
                     if (chip->text() == "{website}") click(chip);
             }},
            {"a chip goes into the body at its cursor, the preview fills {firma}",
             [] {
                 auto* d = visible_top<email_editor::EmailEditorModal>();
                 return d && d->subject_edit->text() == "Merhaba {firma}" &&
                        d->body_edit->toPlainText() == "Sayin {firma} ekibi, sitemiz: {website}" &&
                        d->subject_preview->text() == "Merhaba Kafe 0" &&
                        d->body_preview->toPlainText().startsWith("Sayin Kafe 0 ekibi");
             },
             [] { click(visible_top<email_editor::EmailEditorModal>()->close_save_btn); }, {},
             [] {
                 auto* d = visible_top<email_editor::EmailEditorModal>();
                 if (!d) return QString("no editor");
                 return d->subject_edit->text() + " | " + d->body_edit->toPlainText() + " | " +
                        d->subject_preview->text();
             }},
            {"'Kaydet ve Kapat' hands the texts to the tab",
             [&] {
                 return page->subject_template == "Merhaba {firma}" && page->open_dialog() == nullptr &&
                        page->subject_line->label->text() == "Konu: hazır";
             },
             [&] { click(page->test_btn); }},
            {"'Test Gönder' opens the test dialog with the tab's subject",
             [] {
                 auto* d = visible_top<email_test::EmailTestModal>();
                 return d && d->subject_edit->text() == "Merhaba {firma}";
             },
             [] {
                 auto* d = visible_top<email_test::EmailTestModal>();
                 type_into(d->to_edit, "deneme@ornek.com.tr");
                 click(d->send_btn);
             }},
            {"the test mail is sent",
             [] {
                 auto* d = visible_top<email_test::EmailTestModal>();
                 return d && d->status_label->color() == "green";
             },
             [] { key("Escape"); }},
            {"Esc closes the test dialog", [&] { return page->open_dialog() == nullptr; },
             [&] {
                 QTableWidget* t = page->recipients->table;
                 double_click(t->viewport(), t->visualItemRect(t->item(2, 2)));
             }},
            {"a double-click excludes kafe2 from the run",
             [&] { return page->contacts[2].value("excluded", 0) == 1; }, [&] { click(page->send_btn); }},
            {"'Toplu Gönder' asks first", has_box("4 e-posta gönderilecek."), box_yes("4 e-posta gönderilecek.")},
            {"the first mail is sent", [&] { return page->progress_label->text().startsWith("1 / 4"); },
             [&] { click(page->stop_btn); }},
            {"'Durdur' is taken while the second mail waits for its answer: 'Durduruluyor...'",
             [&] { return page->progress_label->text() == "Durduruluyor..."; },
             [] { std::ofstream(second_mail_release().toStdString()); }},
            {"'Durdur' stops after the mail under way", has_box("Gönderim durduruldu."),
             box_yes("Gönderim durduruldu.")},
            {"the box closes; no row waits: kafe2 reads excluded, kafe3 and kafe4 unsent",
             [&] { return message_box("Gönderim durduruldu.") == nullptr && resumed_statuses() == stopped_statuses; },
             [&] { click(window.title_bar()->closeBtn); }, {}, [&] { return resumed_statuses().join(" | "); }},
        };
    } else if (phase == 2) {
        steps = {
            {"the restarted program offers to continue", has_box("Tamamlanmamış e-posta gönderimi bulundu."),
             box_yes("Tamamlanmamış e-posta gönderimi bulundu.")},
            {"'Evet' resumes: the fake holds the campaign's login",
             [&] {
                 return message_box("Tamamlanmamış e-posta gönderimi bulundu.") == nullptr &&
                        std::filesystem::exists(login_held().toStdString());
             },
             [&] { click(window.tab_button("email")); }},
            {"the tab pill shows the e-mail tab, its login still held",
             [&, still = stands_still([&] { return page->dataset_btn; })]() mutable {
                 return window.active_tab() == "email" && still() && !page->sending() &&
                        !std::filesystem::exists(login_release().toStdString());
             },
             [&] { click(page->dataset_btn); }},
            {"'Veri Seti Düzenle' is refused while the campaign's connection comes up: the table's 'Bilgi' box, no "
             "dialog",
             [&] {
                 ui_kit::MsgDialog* box = message_box("Gönderim devam ederken seçim/sıralama değiştirilemez.");
                 return box && box->windowTitle() == "Bilgi" && page->open_dialog() == nullptr;
             },
             [&] {
                 ui_kit::MsgDialog* box = message_box("Gönderim devam ederken seçim/sıralama değiştirilemez.");
                 if (!shots_dir.isEmpty()) {
                     walk::shoot_light_dark(&window, shots_dir, "email_resume_login_held", 300);
                     walk::shoot_light_dark(box, shots_dir, "email_resume_dataset_refused", 300);
                 }
                 click(box->yes_btn);
             }},
            {"the box closes, no data-set dialog is open",
             [&] { return !any_box() && page->open_dialog() == nullptr; }, [&] { click(page->connect_btn); }},
            {"'SMTP Hesabı Bağla' opens the account dialog while the campaign's login is held",
             [] {
                 return visible_top<email_smtp::SmtpConnectModal>() != nullptr &&
                        !std::filesystem::exists(login_release().toStdString());
             },
             [&] { fill_account(port, kPassword, "destek@ornek.com.tr"); }},
            {"the wheel scrolls the form to its buttons", account_buttons_in_view,
             [] { click(visible_top<email_smtp::SmtpConnectModal>()->save_btn); }},
            {"'Kaydet ve Bağlan' for another account is refused while the campaign's connection comes up: 'Uyarı' "
             "says so, the page stays 'Bağlı Değil' with no run",
             [&] {
                 ui_kit::MsgDialog* box =
                     message_box("Başka bir SMTP bağlantısı açık ya da kuruluyor; bu hesap bağlanmadı.");
                 return box && box->windowTitle() == "Uyarı" && page->status_label->text() == "Bağlı Değil" &&
                        !page->sending() && visible_top<email_smtp::SmtpConnectModal>() == nullptr;
             },
             [&] {
                 ui_kit::MsgDialog* box =
                     message_box("Başka bir SMTP bağlantısı açık ya da kuruluyor; bu hesap bağlanmadı.");
                 if (!shots_dir.isEmpty()) walk::shoot_light_dark(box, shots_dir, "email_resume_connect_refused", 300);
                 click(box->yes_btn);
             }},
            {"the box closes", [&] { return !any_box(); }, [] { std::ofstream(login_release().toStdString()); }},
            {"the login is answered and the resumed run completes through the campaign's own account",
             has_box("Toplam: 2"), box_yes("Toplam: 2"), {}},
            {"the box closes; the page names the campaign's account",
             [&] {
                 return message_box("Toplam: 2") == nullptr &&
                        page->info_label->text() == "SMTP bağlandı: satis@ornek.com.tr" &&
                        page->account() && (*page->account())["email_addr"] == "satis@ornek.com.tr";
             },
             [&] { click(window.tab_button("email")); }, {}, [&] { return page->info_label->text(); }},
            {"the tab pill shows the e-mail tab with the resumed list",
             [&] { return window.active_tab() == "email" && page->recipients->table->isVisible(); }, [] {}},
            {"kafe0 and kafe1, sent before the restart, read 'Önceden işlendi' with no time; kafe2, included "
             "again by the restart but not on the campaign's list, 'Bu gönderimde yok'; the rest "
             "'Gönderildi'; none 'Bekliyor'",
             [&] { return resumed_statuses() == expected_statuses; },
             [&] {
                 QHeaderView* header = page->recipients->table->horizontalHeader();
                 const QRect r(header->sectionViewportPosition(2), 0, header->sectionSize(2), header->height());
                 click_at(header->viewport(), r);
             },
             {}, [&] { return resumed_statuses().join(" | "); }},
            {"a click on 'Firma' sorts ascending",
             [&] { return page->recipients->sort_key() == "title" && !page->recipients->sort_descending(); },
             [&] {
                 // Past the double-click interval, so this is a second click and not a double-click.
                 xdotool({"sleep", "0.8"});
                 QHeaderView* header = page->recipients->table->horizontalHeader();
                 const QRect r(header->sectionViewportPosition(2), 0, header->sectionSize(2), header->height());
                 click_at(header->viewport(), r);
             }},
            {"a second click sorts descending",
             [&] {
                 return page->recipients->sort_descending() && page->contacts.front().value("title", "") == "Kafe 4" &&
                        page->recipients->table->item(0, 2)->text() == "  Kafe 4";
             },
             [&] {
                 QTableWidget* t = page->recipients->table;
                 double_click(t->viewport(), t->visualItemRect(t->item(1, 2)));
             }},
            {"a double-click excludes the row",
             [&] {
                 return page->contacts[1].value("excluded", 0) == 1 &&
                        page->recipients->table->item(1, 2)->background().color().red() == 239;
             },
             [&] { click(page->recipients->export_btn); }},
            {"'Dışa Aktar' opens the save dialog", [] { return visible_top<QFileDialog>() != nullptr; },
             [&] {
                 xdotool({"type", "--delay", "20", qEnvironmentVariable("LOCALAPPDATA") + "/sonuclar.csv"});
                 key("Return");
             }},
            {"the export reports its counts, the mails of the earlier run neither sent nor failed",
             has_box("Gönderildi: 2\nBaşarısız: 0\nHariç tutulan: 1"), box_yes("Hariç tutulan: 1")},
            {"the report closes", [] { return message_box("Hariç tutulan: 1") == nullptr; },
             [&] { click(window.title_bar()->closeBtn); }},
        };
    } else if (phase == 3) {
        // The second run finished the campaign: nothing is left to offer for resuming.
        if (!db_manager::get_active_email_checkpoints().empty()) {
            report(false, "no unfinished campaign is left to offer at the third start");
            return 1;
        }
        steps = disconnect_while_held([&] { held_dot.release(); });
        steps.insert(steps.end(), {
            {"the held mail's connection drops and the new login is refused: the run ends as a stopped one, "
             "'Durduruldu' with 1 sent and 1 failed",
             [] {
                 ui_kit::MsgDialog* box = message_box("Gönderim durduruldu.");
                 return box && box->windowTitle() == "Durduruldu" &&
                        box->label->text().contains("Gönderildi: 1 | Başarısız: 1");
             },
             [] { click(message_box("Gönderim durduruldu.")->yes_btn); }, {}, box_and_texts("Gönderim durduruldu.")},
            {"the box closes: 'Durduruldu — Gönderildi: 1  |  Başarısız: 1', 'Bağlı Değil'; the second mail "
             "reads 'Bağlantı koptu: ' with the refusal, the rest 'Gönderilmedi', none 'Bekliyor'; the campaign "
             "stays paused",
             [&] {
                 const QStringList rows = resumed_statuses();
                 if (message_box("Gönderim durduruldu.") || rows.size() != 5) return false;
                 const Json cp = checkpoint_row();
                 return page->progress_label->text() == "Durduruldu — Gönderildi: 1  |  Başarısız: 1" &&
                        page->counts_label->text() == "Başarılı: 1  |  Başarısız: 1" &&
                        page->status_label->text() == "Bağlı Değil" && !page->stop_btn->isEnabled() &&
                        rows[0] == "Gönderildi @" && rows[1].startsWith("Bağlantı koptu: ") &&
                        rows[1].contains("535") && rows[1].endsWith(" @") &&
                        rows.mid(2) == QStringList{"Gönderilmedi", "Gönderilmedi", "Gönderilmedi"} &&
                        cp.is_object() && cp["status"] == "paused" && cp["sent_count"] == 1 &&
                        cp["failed_count"] == 1 && cp["last_sent_index"] == 1;
             },
             [&] {
                 QTableWidget* t = page->recipients->table;
                 double_click(t->viewport(), t->visualItemRect(t->item(3, 2)));
             },
             {}, [&] { return texts() + " | checkpoint " + QString::fromStdString(checkpoint_row().dump()); }},
            {"a double-click excludes kafe3 with no box: the table takes changes again",
             [&] {
                 return page->contacts[3].value("excluded", 0) == 1 &&
                        resumed_statuses().value(3) == "Hariç Tutuldu" && !any_box();
             },
             [&] {
                 if (!shots_dir.isEmpty())
                     walk::shoot_light_dark(&window, shots_dir, "email_disconnected_mid_run", 300);
                 click(window.title_bar()->closeBtn);
             },
             {}, [&] { return texts() + " | a box " + QString::number(any_box()); }},
        });
    } else {
        // The third run's campaign, stopped with recipients left, is offered first: declined, it is done with.
        steps = {
            {"the restarted program offers to continue the third run's campaign",
             has_box("Tamamlanmamış e-posta gönderimi bulundu."),
             [] { click(message_box("Tamamlanmamış e-posta gönderimi bulundu.")->no_btn); }},
            {"'Hayır' declines it: no unfinished campaign is left",
             [] {
                 return message_box("Tamamlanmamış e-posta gönderimi bulundu.") == nullptr &&
                        db_manager::get_active_email_checkpoints().empty();
             },
             [] {}},
        };
        const std::vector<Step> held = disconnect_while_held([&] { click(page->connect_btn); });
        steps.insert(steps.end(), held.begin(), held.end());
        steps.insert(steps.end(), {
            {"'SMTP Hesabı Bağla' opens the account dialog while the earlier run's mail is held",
             [&] { return visible_top<email_smtp::SmtpConnectModal>() != nullptr && held_dot.holding(); },
             [&] { fill_account(port, "Yanlis-Parola-7"); }},
            {"the wheel scrolls the form to its buttons", account_buttons_in_view,
             [] { click(visible_top<email_smtp::SmtpConnectModal>()->save_btn); }},
            {"'Kaydet ve Bağlan' with a wrong password: the server refuses the login, 'E-posta Hatası' says "
             "'Kimlik doğrulama başarısız.' with its 535, 'Bağlı Değil'; the earlier run is left alone: "
             "'Durduruluyor...', 'Başarılı: 1  |  Başarısız: 0', its unsent rows 'Bekliyor' and none 'Gönderilmedi', "
             "its mail held",
             [&] {
                 ui_kit::MsgDialog* box = message_box("Kimlik doğrulama başarısız.");
                 return box && box->windowTitle() == "E-posta Hatası" &&
                        box->label->text().startsWith("Kimlik doğrulama başarısız.") &&
                        box->label->text().contains("535 5.7.8") &&
                        own_server->connections() == 2 && page->status_label->text() == "Bağlı Değil" &&
                        page->progress_label->text() == "Durduruluyor..." &&
                        page->counts_label->text() == "Başarılı: 1  |  Başarısız: 0" &&
                        resumed_statuses() == under_way && held_dot.holding();
             },
             [] { click(message_box("Kimlik doğrulama başarısız.")->yes_btn); }, {},
             box_and_texts("Kimlik doğrulama başarısız.")},
            {"the box closes: 'Bağlı Değil'; the earlier run still 'Durduruluyor...' with its rows waiting",
             [&] {
                 return !any_box() && page->status_label->text() == "Bağlı Değil" && page->connect_btn->isVisible() &&
                        page->progress_label->text() == "Durduruluyor..." &&
                        page->counts_label->text() == "Başarılı: 1  |  Başarısız: 0" &&
                        resumed_statuses() == under_way && held_dot.holding();
             },
             [&] { click(page->connect_btn); }, {}, texts},
            {"'SMTP Hesabı Bağla' opens the account dialog again",
             [] { return visible_top<email_smtp::SmtpConnectModal>() != nullptr; }, [&] { fill_account(port); }},
            {"the wheel scrolls the form to its buttons", account_buttons_in_view,
             [] { click(visible_top<email_smtp::SmtpConnectModal>()->save_btn); }},
            {"'Kaydet ve Bağlan' with the right password: 'Bağlı' on a third connection; 'Toplu Gönder' stays "
             "disabled while the earlier run's mail is under way: 'Durduruluyor...', its rows waiting",
             [&] {
                 return page->status_label->text() == "Bağlı" && own_server->connections() == 3 &&
                        !page->send_btn->isEnabled() && page->progress_label->text() == "Durduruluyor..." &&
                        page->counts_label->text() == "Başarılı: 1  |  Başarısız: 0" &&
                        resumed_statuses() == under_way && held_dot.holding() && !any_box();
             },
             [&] {
                 releases_before = walk::releases_seen();
                 click(page->send_btn);
             },
             {}, texts},
            // A click acts on its release: once the release has come in, a start would have begun. Its question
            // comes after a probe on another thread: the boxes are counted again at the end of the run.
            {"a click on the disabled 'Toplu Gönder' starts nothing: no 'Onay' box, still 'Durduruluyor...'",
             [&] {
                 return walk::releases_seen() > releases_before && boxes.count("Onay") == 1 && !any_box() &&
                        page->progress_label->text() == "Durduruluyor..." && page->status_label->text() == "Bağlı" &&
                        !page->send_btn->isEnabled() && resumed_statuses() == under_way && held_dot.holding();
             },
             [&] {
                 if (!shots_dir.isEmpty())
                     walk::shoot_light_dark(&window, shots_dir, "email_other_connection_waits", 300);
                 held_dot.release();
             },
             {}, [&] { return texts() + " | boxes " + boxes.list(); }},
            {"the held mail is answered: the earlier run ends as a stopped one, 'Durduruldu' with "
             "'Gönderildi: 2 | Başarısız: 0'",
             [] {
                 ui_kit::MsgDialog* box = message_box("Gönderim durduruldu.");
                 return box && box->windowTitle() == "Durduruldu" &&
                        box->label->text().contains("Gönderildi: 2 | Başarısız: 0");
             },
             [] { click(message_box("Gönderim durduruldu.")->yes_btn); }, {}, box_and_texts("Gönderim durduruldu.")},
            {"the box closes: 'Durduruldu — Gönderildi: 2  |  Başarısız: 0', 'Başarılı: 2  |  Başarısız: 0', "
             "'Bağlı'; kafe0 and kafe1 'Gönderildi' with their times, the rest 'Gönderilmedi'; the campaign stays "
             "paused with 2 sent, none failed, last index 1; 'Toplu Gönder' is enabled",
             [&] {
                 const Json cp = checkpoint_row();
                 return !any_box() && boxes.count("Durduruldu") == 1 &&
                        page->progress_label->text() == "Durduruldu — Gönderildi: 2  |  Başarısız: 0" &&
                        page->counts_label->text() == "Başarılı: 2  |  Başarısız: 0" &&
                        page->status_label->text() == "Bağlı" && page->send_btn->isEnabled() &&
                        !page->stop_btn->isEnabled() && resumed_statuses() == stopped_with_two && cp.is_object() &&
                        cp["status"] == "paused" && cp["sent_count"] == 2 && cp["failed_count"] == 0 &&
                        cp["last_sent_index"] == 1;
             },
             [&] { click(page->send_btn); }, {},
             [&] { return texts() + " | checkpoint " + QString::fromStdString(checkpoint_row().dump()); }},
            {"'Toplu Gönder' asks first: 'Onay', 5 mails",
             [] {
                 ui_kit::MsgDialog* box = message_box("5 e-posta gönderilecek.");
                 return box && box->windowTitle() == "Onay";
             },
             box_yes("5 e-posta gönderilecek.")},
            {"the new run sends to all 5 and completes: 'Tamamlandı' with 'Toplam: 5', 'Gönderildi: 5', "
             "'Başarısız: 0'",
             [&] {
                 ui_kit::MsgDialog* box = message_box("Toplam: 5");
                 return box && box->windowTitle() == "Tamamlandı" &&
                        box->label->text() == "Toplam: 5\nGönderildi: 5\nBaşarısız: 0";
             },
             [] { click(message_box("Toplam: 5")->yes_btn); }, {}, box_and_texts("Toplam:")},
            {"the box closes: 'Tamamlandı — Gönderildi: 5  |  Başarısız: 0', 'Başarılı: 5  |  Başarısız: 0', "
             "'Bağlı', every row 'Gönderildi' with its time; one 'Tamamlandı' box in the whole run; the new "
             "campaign completed with 5 sent, the earlier one still paused with 2",
             [&] {
                 const Json cp = checkpoint_row();
                 const Json latest = newest_checkpoint();
                 return !any_box() && boxes.count("Tamamlandı") == 1 &&
                        page->progress_label->text() == "Tamamlandı — Gönderildi: 5  |  Başarısız: 0" &&
                        page->counts_label->text() == "Başarılı: 5  |  Başarısız: 0" &&
                        page->status_label->text() == "Bağlı" && page->send_btn->isEnabled() &&
                        resumed_statuses() == QStringList(5, "Gönderildi @") && cp.is_object() &&
                        cp["status"] == "paused" && cp["sent_count"] == 2 && cp["last_sent_index"] == 1 &&
                        latest.is_object() && latest["id"].get<std::int64_t>() > *campaign &&
                        latest["status"] == "completed" && latest["sent_count"] == 5 &&
                        latest["failed_count"] == 0 && latest["total_contacts"] == 5;
             },
             [&] {
                 if (!shots_dir.isEmpty())
                     walk::shoot_light_dark(&window, shots_dir, "email_other_connection_new_run", 300);
                 click(window.title_bar()->closeBtn);
             },
             {},
             [&] {
                 return texts() + " | boxes " + boxes.list() + " | checkpoints " +
                        QString::fromStdString(checkpoint_row().dump()) + ", " +
                        QString::fromStdString(newest_checkpoint().dump());
             }},
        });
    }
    // The last step closes the window: the program's own quit ends the loop.
    Walk walk(std::move(steps), {.exit_when_done = false});
    walk.start();
    const int rc = QApplication::exec();
    report(walk.finished() && rc == 0, QString("run %1 ends by the close button").arg(phase));
    if (own_server) held_dot.release();
    if (phase == 3) {
        const std::vector<std::string> verbs = own_server->verbs();
        const auto mails = std::count(verbs.begin(), verbs.end(), "MAIL");
        report(mails == 2 && own_server->connections() == 2,
               "the third run's server saw two mails and one more login, the refused one: nothing went out after "
               "the disconnect",
               QString("%1 connections, %2 MAIL").arg(own_server->connections()).arg(mails));
    } else if (phase == 4) {
        std::map<int, int> logins;              // connection -> AUTH commands
        std::map<int, int> mails;               // connection -> MAIL commands
        std::map<int, QStringList> recipients;  // connection -> RCPT addresses
        for (const fakes::SmtpLogLine& line : own_server->log()) {
            if (line.line.rfind("AUTH ", 0) == 0) ++logins[line.connection];
            if (line.line.rfind("MAIL FROM:", 0) == 0) ++mails[line.connection];
            if (line.line.rfind("RCPT TO:<", 0) == 0)
                recipients[line.connection] << QString::fromStdString(line.line.substr(9, line.line.find('>') - 9));
        }
        recipients[2].sort();
        QString detail = QString("%1 connections; AUTH").arg(own_server->connections());
        for (const auto& [connection, n] : logins) detail += QString(" %1×%2").arg(connection).arg(n);
        detail += "; MAIL";
        for (const auto& [connection, n] : mails) detail += QString(" %1×%2").arg(connection).arg(n);
        detail += "; last RCPT " + recipients[2].join(" ");
        report(own_server->connections() == 3 && logins == std::map<int, int>{{0, 1}, {1, 1}, {2, 1}} &&
                   mails == std::map<int, int>{{0, 2}, {2, 5}} &&
                   recipients[2] == QStringList{"kafe0@ornek.com", "kafe1@ornek.com", "kafe2@ornek.com",
                                                "kafe3@ornek.com", "kafe4@ornek.com"},
               "the fourth run's server saw three logins, two mails on the first, none on the refused one and the "
               "new run's 5 on the right one, one to each recipient",
               detail);
        report(boxes.count("Devam") == 1 && boxes.count("E-posta Hatası") == 1 && boxes.count("Durduruldu") == 1 &&
                   boxes.count("Onay") == 2 && boxes.count("Tamamlandı") == 1,
               "the fourth run showed one box for the refused login, one for each run's end and a question for "
               "each run started",
               boxes.list());
    }
    return walk::failures ? 1 : 0;
}

int run_walk(const char* self) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("LOCALAPPDATA", home.path().toLocal8Bit());
    db_manager::init_db(true);
    const std::int64_t sid =
        db_manager::create_session("Walk kafeler", 0, Json::array(), Json::array(), Json::array());
    {
        SQLite::Database db = db_manager::get_connection();
        for (int i = 0; i < 5; ++i)
            db_manager::execute(db, "INSERT INTO businesses (session_id, title, email) VALUES (?, ?, ?)",
                                {sid, "Kafe " + std::to_string(i), "kafe" + std::to_string(i) + "@ornek.com"});
    }

    // Another data set the second run could reach for while its campaign's login is held.
    {
        const std::int64_t list = db_manager::create_imported_dataset("Walk liste", "", Json::object(), 5);
        std::vector<Json> contacts;
        for (int i = 0; i < 5; ++i)
            contacts.push_back(
                {{"firma", "Kisi " + std::to_string(i)}, {"email", "kisi" + std::to_string(i) + "@liste.com"}});
        db_manager::insert_imported_contacts(list, contacts);
    }

    fakes::TestAuthority authority;
    fakes::SmtpScenario scenario;
    // The campaign's second mail (after the test mail) is answered once the first run has seen its stop taken,
    // so the stop always meets it under way (a minute at most, for a run that fails before). The second run's
    // login is held the same way until that run has seen its data-set action refused.
    scenario.script = [](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
        if (s.verb == "AUTH" && std::filesystem::exists(login_hold().toStdString()) &&
            !std::filesystem::exists(login_release().toStdString())) {
            fakes::SmtpStep answer(fakes::SmtpAction::reply, "235 2.7.0 Authentication successful");
            answer.hold = [] {
                std::ofstream(login_held().toStdString());
                const std::string release = login_release().toStdString();
                for (int i = 0; i < 15000 && !std::filesystem::exists(release); ++i) std::this_thread::sleep_for(20ms);
            };
            return answer;
        }
        if (s.verb != "DOT" || s.message != 2) return std::nullopt;
        fakes::SmtpStep answer(fakes::SmtpAction::reply, "250 2.0.0 Ok");
        answer.hold = [] {
            const std::string release = second_mail_release().toStdString();
            for (int i = 0; i < 3000 && !std::filesystem::exists(release); ++i) std::this_thread::sleep_for(20ms);
        };
        return answer;
    };
    fakes::FakeSmtpServer server(scenario, &authority);
    const std::string ca = (home.path() + "/ca.pem").toStdString();
    std::ofstream(ca) << authority.ca_pem();

    for (int phase : {1, 2, 3, 4}) {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList args = {"--phase", QString::number(phase), "--port", QString::number(server.plain_port()),
                            "--ca", QString::fromStdString(ca)};
        if (!shots_dir.isEmpty()) args << "--shots" << shots_dir;
        program.start(QString::fromLocal8Bit(self), args);
        const bool ended = program.waitForFinished(static_cast<int>(std::chrono::milliseconds(kRunBound).count()));
        report(ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
               QString("program run %1").arg(phase), QString("exit code %1").arg(program.exitCode()));
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
            return 1;
        }
    }

    std::map<std::string, int> seen;
    bool starttls = false;
    for (const fakes::SmtpLogLine& line : server.log()) {
        if (line.line.rfind("RCPT TO:<", 0) == 0) ++seen[line.line.substr(9, line.line.find('>') - 9)];
        if (line.line == "STARTTLS") starttls = true;
    }
    report(starttls, "the program spoke STARTTLS");
    const std::vector<fakes::FakeSmtpServer::Message> messages = server.messages();
    report(seen["deneme@ornek.com.tr"] == 1 && !messages.empty() &&
               messages.front().raw.find("Subject: =?utf-8?q?Merhaba_Kafe_0?=") != std::string::npos,
           "the test mail went to the typed address with {firma} filled in its subject");
    seen.erase("deneme@ornek.com.tr");
    // kafe2, excluded in the first run, is not on the campaign's list: never sent to.
    bool once = seen.size() == 4 && !seen.count("kafe2@ornek.com");
    QString detail;
    for (const auto& [address, n] : seen) {
        once = once && n == 1;
        detail += QString("%1×%2 ").arg(QString::fromStdString(address)).arg(n);
    }
    report(once, "the fake's log holds each of the 4 recipients on the campaign's list once, kafe2 never", detail);

    // The export: the list in its sorted order, each row's result, the excluded row marked.
    // kafe0 and kafe1, sent before the restart, read as handled in the earlier run, with no time.
    std::ifstream csv((home.path() + "/sonuclar.csv").toStdString(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
    const std::string expected_head = "\xEF\xBB\xBF#,E-posta,Firma,Konu,Durum,Gönderim Saati,Seçim Durumu\r\n"
                                      "1,kafe4@ornek.com,Kafe 4,Merhaba {firma},Gönderildi,";
    report(bytes.rfind(expected_head, 0) == 0 && bytes.find(",Kafe 3,Merhaba {firma},Gönderildi,") != std::string::npos &&
               bytes.find(",Hariç\r\n") != std::string::npos &&
               bytes.find("4,kafe1@ornek.com,Kafe 1,Merhaba {firma},Önceden işlendi,,Dahil\r\n") !=
                   std::string::npos &&
               bytes.find("5,kafe0@ornek.com,Kafe 0,Merhaba {firma},Önceden işlendi,,Dahil\r\n") !=
                   std::string::npos &&
               bytes.find("3,kafe2@ornek.com,Kafe 2,Merhaba {firma},Bu gönderimde yok,,Dahil\r\n") !=
                   std::string::npos,
           "the CSV holds the sorted list with its results", QString::fromStdString(bytes.substr(0, 400)));
    return walk::failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = qv::walk::use_x("email_walk")) return skip;
    if ((argc == 7 || argc == 9) && std::string(argv[1]) == "--phase") {
        Child child;
        child.port = std::atoi(argv[4]);
        child.ca = argv[6];
        if (argc == 9) shots_dir = QString::fromLocal8Bit(argv[8]);
        return run_program(std::atoi(argv[2]), child);
    }
    if (argc > 1) {
        shots_dir = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(shots_dir);
    }
    return run_walk(argv[0]);
}
