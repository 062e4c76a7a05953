// detail_shots <out_dir>: on an X display without a window manager (xvfb-run -a -s "-screen 0 1600x1000x24"),
// opens the business detail window for a sample business whose photos come from a loopback server (two load,
// one fails) and whose analysis comes from the loopback AI fake, and the AI assistant on a temporary chat
// history. Writes light and dark shots (detail, analysis result, reviews, mail chooser, assistant welcome,
// card, archive, limit box, the PDF report as PNG) and walks the main path with real X input (xdotool):
// analyse → TXT → PDF → mail chooser → assistant: type, send, remove a chip, "Onayla ve Başlat" → the
// stand-in page got the criteria. Prints one line per check; non-zero when one fails (77 without X).
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>

#include "app/common/http.h"
#include "app/common/pyjson.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/windows/ai_assistant/ai_assistant.h"
#include "app_qt/windows/business_detail/business_detail.h"
#include "fakes/fake_vendor_ai.h"
#include "fakes/loopback_server.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/shots.h"
#include "tests/windows/walk_support/x_input.h"

namespace {

using qv::Json;
namespace bd = qv::business_detail;
namespace aa = qv::ai_assistant;
namespace loader = qv::ai_service_loader;

using qv::walk::report;
using qv::walk::settle;
using qv::walk::xdotool;

// Set once in main from the first argument before any shot is taken; save() and shots() write
// every file under it.
QString out_dir;

// Forwards to the shared helper with a 60-second default bound, so each check below passes only
// its predicate.
bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) { return qv::walk::wait_for(done, bound_ms); }

// Types with real keys. ASCII only: on a bare X server xdotool maps other letters to a spare key for a
// moment, and the client reads the key before it sees that mapping, so they arrive as nothing.
void type_text(const QString& text) { xdotool({"type", "--delay", "30", text}); }

// A negative x means "no point given" and picks the widget's centre. The point is mapped to screen
// coordinates because xdotool moves the real pointer, and the move, a 0.1 s pause and the press go
// in one xdotool call. The 150 ms settle afterwards lets the resulting events reach the widget
// before the caller checks anything.
void click(QWidget* widget, QPoint at = {-1, -1}) {
    if (at.x() < 0) at = widget->rect().center();
    const QPoint global = widget->mapToGlobal(at);
    xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "sleep", "0.1", "click", "1"});
    settle(150);
}

// The file name is taken relative to out_dir, and the report line records whether the grab was
// actually written.
void save(QWidget* widget, const char* name) {
    const QString file = QDir(out_dir).filePath(name);
    report(widget->grab().save(file), "wrote " + file);
}

// Light and dark shots of one widget.
void shots(QWidget* widget, const QString& base) {
    // The callback runs once per mode, and the dark flag picks the suffix. For example, base
    // "detail_top" gives one "detail_top_<mode>.png" file per mode.
    qv::walk::in_light_and_dark(
        [&](bool dark) { save(widget, qPrintable(base + "_" + qv::walk::mode_name(dark) + ".png")); }, 250, 150);
}

// The scroll content of a window in full, for shots of cards below the fold.
QWidget* scroll_content(QWidget* window) {
    // Takes the first QScrollArea found. A window without one is grabbed whole instead, so callers
    // never get null.
    auto* area = window->findChild<QScrollArea*>();
    return area ? area->widget() : window;
}

// Runs `step` on the next modal dialog once it is exposed. Polled by a timer, so that the dialog's own
// event loop keeps running underneath.
void on_next_modal(std::function<void(QWidget&)> step) {
    // The timer and the clock live on the heap because the lambda fires long after this function
    // returns. Both are released on the first tick that either finds the dialog or gives up.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, step = std::move(step)] {
        QWidget* dialog = QApplication::activeModalWidget();
        // The detail window is itself modal, so it is excluded by its object name. Otherwise the
        // first tick would run `step` on it instead of on the dialog the next click opens.
        const bool shown = dialog && dialog->windowHandle() && dialog->windowHandle()->isExposed() &&
                           dialog->objectName() != "detailWindow";
        // Polls every 50 ms for up to 10 s. On a timeout it reports the failure and never runs
        // `step`.
        if (!shown && clock->elapsed() < 10000) return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (!shown) {
            report(false, "a dialog opens");
            return;
        }
        // Lets the dialog paint fully before `step` grabs or clicks it.
        settle(300);
        step(*dialog);
    });
    timer->start(50);
}

// Encodes a solid-colour image as PNG bytes in a std::string, so that a server handler can send it
// as the response body.
std::string png(QColor colour, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// raw_data is stored as a JSON string, not as a nested object. Its five image URLs cover served,
// 404 and unrouted paths: /a.png and /b.png are served, /missing.png answers 404, and /c.png and
// /d.png have no handler. The third review has an empty name and no rating, and the second dates
// itself with "When" instead of published_at.
Json sample_business(const qv::fakes::LoopbackServer& photos) {
    Json reviews = Json::array();
    reviews.push_back(Json{{"Name", "Ayşe Yılmaz"}, {"Rating", 5}, {"Description", "Kahveleri harika, çalışanlar çok ilgili."},
                           {"published_at", "2026-11-20T10:00:00"}, {"owner_reply", "Güzel yorumunuz için teşekkür ederiz!"},
                           {"reply_published_at", "2026-11-21T09:00:00"}});
    reviews.push_back(Json{{"Name", "Mehmet K."}, {"Rating", 3}, {"Description", "Hafta sonu çok kalabalık oluyor."},
                           {"When", "2 ay önce"}});
    reviews.push_back(Json{{"Name", ""}, {"Description", "Fiyatlar biraz yüksek ama ortam güzel."}, {"When", "3 ay önce"}});
    Json raw{{"user_reviews", reviews},
             {"images", Json::array({photos.url("/a.png"), photos.url("/b.png"), photos.url("/missing.png"),
                                     photos.url("/c.png"), photos.url("/d.png")})}};
    return Json{{"id", 1},
                {"title", "Moda Kahve & Pasta"},
                {"category", "Kafe"},
                {"address", "Caferağa Mah. Moda Cd. No:12, 34710 Kadıköy/İstanbul"},
                {"phone", "+90 216 555 12 34"},
                {"website", "modakahve.example"},
                {"email", "info@modakahve.example"},
                {"rating", 4.4},
                {"reviews_count", 128},
                {"google_maps_link", "https://www.google.com/maps/place/Moda+Kahve/@40.98,29.02,17z/data=!3m1!4b1!4m6!3m5"},
                {"raw_data", qv::pyjson::dumps(raw)},
                {"created_at", "2026-12-01 10:00:00"}};
}

}  // namespace

int main(int argc, char** argv) {
    // Any non-zero value from use_x ends the walk with that value as the exit code.
    if (const int skip = qv::walk::use_x("detail_shots")) return skip;
    QApplication app(argc, argv);
    out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out_dir);
    qv::walk::init_look();
    // HTTP is initialised before the detail window starts its photo fetches and before the AI
    // calls.
    qv::http::global_init();

    // Photos: two load, one fails.
    qv::fakes::LoopbackServer photos;
    const std::string blue = png(QColor("#3B6FF6"), 420, 280), amber = png(QColor("#F59E0B"), 300, 300);
    photos.server().Get("/a.png", [&](const httplib::Request&, httplib::Response& res) { res.set_content(blue, "image/png"); });
    photos.server().Get("/b.png", [&](const httplib::Request&, httplib::Response& res) { res.set_content(amber, "image/png"); });
    // This is the failing photo: the detail window must show its link text instead of an image
    // (checked after the window opens).
    photos.server().Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    photos.start();

    // The AI fake and the library.
    qv::fakes::FakeVendorAi fake;
    const QString data_dir = QDir(out_dir).filePath("ai_data");
    // The data folder is emptied first, so the assistant's archive starts empty. The later check
    // that exactly one chat is archived depends on this.
    QDir(data_dir).removeRecursively();
    QDir().mkpath(data_dir);
    loader::Settings settings;
    settings.vendor_host = fake.host();
    settings.signing_key = qv::fakes::FakeVendorAi::TEST_KEY;
    settings.data_dir = data_dir.toStdString();
    // A null library makes the walk fail at once, since every later step needs the AI access built
    // from it.
    const auto library = loader::load(settings, QV_TESSAVO_FILE);
    report(library != nullptr, "the AI library loads");
    if (!library) return 1;
    // Every AI request gets the same fixed licence and machine pair.
    const qv::windows::AiAccess ai{library.get(), [] { return loader::Credentials{"LIC-DEMO", "machine-1"}; }};

    QWidget host;
    host.setObjectName("Host");
    host.setAttribute(Qt::WA_StyledBackground, true);
    // The background comes from a callback rather than a fixed colour, so the host repaints when
    // the walk switches between light and dark.
    qv::ui_kit::themed(&host, [] { return QString("#Host{background:%1;}").arg(qv::ui_kit::c("page")); });
    host.setGeometry(20, 20, 1500, 940);
    host.show();
    settle(300);

    // ---- the detail window ----
    bd::PhotoFetchOptions photo_options;
    // Without this flag the photo fetch would not be told to accept the loopback server's URLs.
    photo_options.allow_loopback = true;
    auto* detail = new bd::BusinessDetailModal(&host, sample_business(photos), ai, {}, true, photo_options);
    // on_next_modal relies on this exact object name to skip this window.
    detail->setObjectName("detailWindow");
    // Waits for three photo slots: the first two loaded, and the third (the 404) shows "Fotoğrafı
    // aç" text instead.
    report(wait_for([&] { return detail->photo_loaded.size() == 3 && detail->photo_loaded[0] && detail->photo_loaded[1] &&
                                 detail->photo_cells[2]->text().contains("Fotoğrafı aç"); }),
           "two photos loaded, the third shows its link");
    settle(300);
    shots(detail, "detail_top");

    // Queues one reply for the next AI call, held back 400 ms so the waiting state can be observed
    // right after the click. The markdown has headings, bold text and a literal "<". The remaining
    // count of 3 and quota of 20 are what the quota line checked below must show.
    fake.script({{.body = qv::pyjson::dumps(Json{
                      {"success", true},
                      {"analysis", "# Moda Kahve & Pasta Analizi\n\n## Güçlü & Zayıf Yönler\n**Güçlü:** Kahve kalitesi ve "
                                   "ilgili çalışanlar.\nFiyat < 100 TL olan ürünler **uygun** bulunuyor.\n\n### Özet\n"
                                   "Kadıköy'de sadık bir müşteri kitlesi var; hafta sonu kalabalığı için rezervasyon önerilir."},
                      {"analysis_remaining", 3},
                      {"analysis_quota", 20}}),
                  .delay = std::chrono::milliseconds(400)}});
    click(detail->ai_button);
    // This check only works because of the scripted delay: without it the reply could arrive
    // before the button is inspected.
    report(detail->analysing() && !detail->ai_button->isEnabled(), "analyse clicked: waiting, button off",
           detail->ai_button->text());
    report(wait_for([&] { return !detail->analysing(); }), "the analysis arrives");
    report(detail->quota_label->text() == "Kalan analiz hakkı: 3/20 işletme", "quota line", detail->quota_label->text());
    settle(300);
    shots(scroll_content(detail), "detail_full");

    // TXT and PDF through their buttons; the save dialog is answered, the result box is real.
    const QString txt = QDir(out_dir).filePath("analiz_raporu"), pdf = QDir(out_dir).filePath("analiz_raporu.pdf");
    QFile::remove(txt + ".txt");
    QFile::remove(pdf);
    // The path has no extension, so the TXT check expects the window to append ".txt" itself.
    QString next_path = txt;
    // The hook reads next_path by reference, so reassigning it before the PDF click redirects the
    // second save.
    qv::ui_kit::set_chooser_hook([&next_path](const qv::ui_kit::ChooserRequest&) { return std::optional<QString>(next_path); });
    auto* txt_btn = detail->findChild<QPushButton*>("aiTxt");
    auto* pdf_btn = detail->findChild<QPushButton*>("aiPdf");
    // Scrolls the buttons into view, because a real click lands on whatever is on screen at that
    // point.
    detail->findChild<QScrollArea*>()->ensureWidgetVisible(txt_btn);
    settle(200);
    // Registered before the click, since the click opens a modal result box. The polling timer
    // keeps running inside that box's event loop, where it shoots the box and dismisses it with
    // Return.
    on_next_modal([](QWidget& box) {
        save(&box, "saved_box.png");
        xdotool({"key", "Return"});
    });
    click(txt_btn);
    report(wait_for([&] { return QFile::exists(txt + ".txt"); }), "TXT written with its extension");
    next_path = pdf;
    on_next_modal([](QWidget&) { xdotool({"key", "Return"}); });
    click(pdf_btn);
    report(wait_for([&] { return QFile::exists(pdf); }), "PDF written");
    // Cleared so no later dialog gets a canned path.
    qv::ui_kit::set_chooser_hook({});
    settle(300);
    // Runs the external pdftoppm tool. With -singlefile it writes a single page as
    // analysis_pdf.png at 80 dpi; any non-zero exit fails the check.
    const int rendered = QProcess::execute("pdftoppm", {"-png", "-r", "80", "-singlefile", pdf,
                                                        QDir(out_dir).filePath("analysis_pdf")});
    report(rendered == 0, "the PDF report rendered as PNG");

    // The mail chooser by a click on the address; its copy button by a real click.
    detail->findChild<QScrollArea*>()->ensureWidgetVisible(detail->email_value);
    settle(200);
    // The mail chooser opens from a click on the address. Inside it, the copy button is clicked,
    // its status text is checked, both shots are taken and Escape closes it.
    on_next_modal([](QWidget& box) {
        auto* chooser = qobject_cast<bd::MailChooser*>(&box);
        report(chooser != nullptr, "the mail chooser opens");
        if (!chooser) return;
        click(chooser->copy_btn);
        settle(200);
        report(chooser->status->text().startsWith("Panoya kopyalandı:"), "copy shows its status", chooser->status->text());
        shots(chooser, "mail_chooser");
        xdotool({"key", "Escape"});
    });
    // Clicks near the left edge of the address label, where its text starts, rather than at the
    // label's centre.
    click(detail->email_value, QPoint(10, 8));
    report(QApplication::clipboard()->text() == "info@modakahve.example", "the address is on the clipboard");
    detail->close();
    settle(300);

    // ---- the assistant ----
    struct Applied {
        Json country, city, district;
        std::vector<std::string> keywords;
        bool start = false;
        int calls = 0;
    } applied;
    const auto on_apply = [&applied](const Json& country, const Json& city, const Json& district,
                                     const std::vector<std::string>& keywords, bool start) {
        // Replaces every field but carries the count forward by one.
        applied = {country, city, district, keywords, start, applied.calls + 1};
    };
    auto* assistant = aa::AIAssistantModal::open(&host, ai, on_apply);
    report(assistant != nullptr, "the assistant opens");
    if (!assistant) return 1;
    // The guard becomes null once the assistant is deleted; the check that applying closes the
    // assistant waits for that.
    QPointer<aa::AIAssistantModal> assistant_alive(assistant);
    settle(400);
    shots(assistant, "assistant_welcome");

    // The reply leaves the district empty. The "İlçe: Kadıköy" expected on the card must therefore
    // come from the typed message, not from this reply.
    fake.script({{.body = qv::pyjson::dumps(Json{
                      {"success", true},
                      {"conversation_id", 41},
                      {"result", Json{{"country", "Türkiye"}, {"city", "İstanbul"}, {"district", ""},
                                      {"keywords", Json::array({"kafe", "kahve dükkanı", "kafe İstanbul", "pastane"})},
                                      {"note", "Rakip kafeleri Kadıköy'de aradım ☕"}}},
                      {"daily_remaining", 4200},
                      {"daily_limit", 10000}}),
                  .delay = std::chrono::milliseconds(300)}});
    click(assistant->input);
    // Typed without Turkish letters, for the reason given on type_text.
    type_text("Kadikoy'de kafe acacam rakiplerimi goster");
    settle(300);
    report(assistant->input->toPlainText() == "Kadikoy'de kafe acacam rakiplerimi goster", "typed with real keys",
           assistant->input->toPlainText());
    xdotool({"key", "Return"});
    report(wait_for([&] { return !assistant->cards().empty(); }), "the card arrives");
    settle(400);
    aa::ResultCard* card = assistant->cards().empty() ? nullptr : assistant->cards().front();
    if (!card) return 1;
    report(card->location_label && card->location_label->text().contains("İlçe: Kadıköy"), "district found in the request",
           card->location_label ? card->location_label->text() : QString());
    shots(assistant, "assistant_card");
    // Each keyword chip carries one "chipClose" label, so the counts must match.
    const auto marks = card->chip_box->findChildren<QLabel*>("chipClose");
    const std::vector<std::string> before = card->keywords();
    report(static_cast<std::size_t>(marks.size()) == before.size() && !marks.isEmpty(), "every chip has its ×");
    // Clicking the last × should drop exactly the last keyword. `expected` is built the same way
    // for the comparison that follows.
    if (!marks.isEmpty()) click(marks.last());
    settle(200);
    std::vector<std::string> expected = before;
    if (!expected.empty()) expected.pop_back();
    report(card->keywords() == expected, "a chip removed by a click");
    click(card->apply_start_btn);
    settle(300);
    // Checks that "Onayla ve Başlat" delivered one callback with start set, the shortened keyword
    // list and the location from the card.
    report(applied.calls == 1 && applied.start && applied.keywords == expected && applied.city == "İstanbul" &&
               applied.district == "Kadıköy",
           "the page got the criteria and the start",
           QString::fromStdString(qv::pyjson::dumps(Json{{"city", applied.city}, {"district", applied.district},
                                                         {"keywords", applied.keywords}, {"start", applied.start}})));
    report(wait_for([&] { return assistant_alive.isNull(); }), "applying closes the assistant");

    // A second opening: the archive, a stored card read-only, and the daily limit box.
    auto* second = aa::AIAssistantModal::open(&host, ai, on_apply);
    settle(400);
    // The second opening reads the archive from the same data folder, where the first chat was
    // stored.
    const auto items = second->archive_items();
    report(items.size() == 1, "the chat is in the archive");
    if (!items.empty()) click(items.front(), QPoint(40, 12));
    report(second->viewing_archive() && second->cards().size() == 1, "the archived chat opens read-only");
    settle(300);
    shots(second, "assistant_archive");
    click(second->new_chat_btn);
    // A failure reply with a daily-limit error code. It has no delay, so the limit box may open as
    // soon as the message is sent.
    fake.script({{.body = R"({"success": false, "message": "Günlük AI kullanım limitiniz doldu.", "error_code": "DAILY_LIMIT"})"}});
    click(second->input);
    type_text("Ankara'da dugun salonu");
    // Registered before the Return that sends, because the limit box opens as a modal during the
    // send.
    on_next_modal([](QWidget& box) {
        shots(&box, "limit_box");
        xdotool({"key", "Return"});
    });
    xdotool({"key", "Return"});
    report(wait_for([&] { return !second->sending(); }), "the limit reply arrives");
    settle(300);
    // A refused send must leave the message count at zero.
    report(second->message_count() == 0, "nothing counted");
    second->close();
    settle(200);

    std::printf("%s\n", qv::walk::failures ? "FAILED" : "all checks passed");
    QDir(data_dir).removeRecursively();
    // The exit code follows the shared failure count, so a single failed report anywhere makes the
    // run exit with 1.
    return qv::walk::failures ? 1 : 0;
}
