/*
 * Builds one picture of the toolkit's dialogs by showing each over a host window and grabbing it
 * while it is really on screen. Boxes that block in their own modal loop go through
 * shoot_blocking, whose timer finds the newly shown dialog, grabs it and rejects it so the call
 * returns. The modal base, the toasts and the job panel are shown directly and grabbed after
 * settle has let events run. Every shot is appended to `cells` in order, and to the caller's
 * `shots` when given. The grid page is built only after all shots are taken, grabbed once, and
 * then deleted together with the host.
 */
#include "dialogs_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QPainter>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "app/export_manager/export_errors.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::kit_gallery {

using namespace qv::ui_kit;

namespace {

// Processes events until `done` holds or `bound_ms` has passed; false on the bound.
bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) {
    // Checks `done` before the bound, so a condition that already holds returns at once without
    // processing events. Each round processes events for at most 10 ms and then sleeps 2 ms; with
    // the default bound a condition that never holds returns false after about a minute.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Processes events for a fixed 60 ms whatever is pending, so layouts, polish and paints are done
// before a grab.
void settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A QDialog is always a window of its own, so dialogs parented to the host are listed too.
QSet<QDialog*> visible_dialogs() {
    QSet<QDialog*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) found.insert(d);
    return found;
}

// Shoots the dialog that `open` shows and waits in. `open` runs the dialog's own modal loop; a timer finds
// the new dialog, grabs it once it has been on screen for a moment and rejects it, which ends that loop.
// A dialog that never shows leaves an empty shot.
QImage shoot_blocking(const char* what, const std::function<void()>& open) {
    // Snapshot of what is already open; without it a dialog left over from earlier could be taken
    // for the new one and be shot and rejected.
    const QSet<QDialog*> before = visible_dialogs();
    QImage shot;
    // A QPointer, so a dialog deleted while closing leaves it null rather than dangling.
    QPointer<QDialog> seen;
    int ticks_seen = 0;
    QElapsedTimer clock;
    clock.start();
    // The lambda captures locals by reference; tying the connection to this local context object
    // ends it together with those locals.
    QObject ctx;
    QTimer poll;
    // The timer fires from whatever event loop is running, which here is the dialog's own loop
    // inside open().
    QObject::connect(&poll, &QTimer::timeout, &ctx, [&] {
        if (!seen) {
            for (QDialog* d : visible_dialogs())
                if (!before.contains(d)) seen = d;
        }
        // Counting starts at the tick that finds the dialog, so with the 20 ms interval the grab
        // happens two ticks (about 40 ms) later. Rejecting ends the dialog's loop so that open()
        // returns.
        if (seen && ++ticks_seen >= 3) {  // shown, laid out and painted
            shot = seen->grab().toImage();
            poll.stop();
            seen->reject();
            return;
        }
        // After 5 s without a shot, rejects any new dialog anyway so that open() still returns;
        // `shot` then stays null.
        if (clock.elapsed() > 5000) {
            std::fprintf(stderr, "kit_gallery: no dialog appeared for %s\n", what);
            poll.stop();
            for (QDialog* d : visible_dialogs())
                if (!before.contains(d)) d->reject();
        }
    });
    // Must start before open(), because open() does not return until the dialog has ended.
    poll.start(20);
    open();
    // Covers an open() that returned before the lambda stopped the timer.
    poll.stop();
    if (shot.isNull()) std::fprintf(stderr, "kit_gallery: empty shot of %s\n", what);
    return shot;
}

// Shows the modal with show(), not through a loop of its own, so no timer is needed. The first
// grab is at its built size and the second after resizing to 680×520. `resized` must point to a
// valid image.
QImage shoot_base_modal(QWidget* host, QImage* resized) {
    BaseModal modal(host, QStringLiteral("📦 Dışa aktarma ayarları"), 520, 380, true, false);
    modal.heading(modal.body_layout, QStringLiteral("Biçim ve klasör"),
                  QStringLiteral("Kayıtlar seçilen klasöre, her biçim için bir dosya olarak yazılır."));
    // Only the card's inner layout is filled here.
    auto [header, box, inner] = modal.card(modal.body_layout, QStringLiteral("Klasör"), NamedIcon("FOLDER"));
    (void)header;
    (void)box;
    inner->addWidget(lab(QStringLiteral("/home/kullanici/Belgeler/kayitlar"), 12, 400, "sub"));
    // The third element of the card's result is its inner layout, as above.
    auto formats = std::get<2>(modal.card(modal.body_layout, QStringLiteral("📄 Biçimler"), QStringLiteral("📄")));
    formats->addWidget(lab(QStringLiteral("Excel, XML ve PDF"), 12, 400, "ink"));
    modal.body_layout->addStretch(1);
    // The callbacks are empty because the buttons are only pictured and never pressed.
    modal.add_footer_button(QStringLiteral("Temizle"), [] {}, "danger", NamedIcon("DELETE"));
    modal.add_footer_button(QStringLiteral("İptal"), [] {}, "ghost", NamedIcon(), true);
    modal.add_footer_button(QStringLiteral("Dışa aktar"), [] {}, "primary", NamedIcon("SAVE"));
    modal.show();
    settle();
    QImage shot = modal.grab().toImage();
    modal.resize(680, 520);
    settle();
    *resized = modal.grab().toImage();
    // The modal itself is a local and is destroyed on return.
    modal.close();
    return shot;
}

// One toast of each kind, each shot on its own, stacked in one picture.
QImage shoot_toasts(QWidget* host) {
    struct Kind {
        const char* kind;
        const char* title;
        const char* text;
    };
    const Kind kinds[] = {
        {"success", "Tamam", "✅ Kayıtlar kaydedildi."},
        {"warn", "", "E-posta adresi olmayan 32 kayıt atlandı."},
        {"error", "Hata", "Dosya yazılamadı: disk dolu."},
        {"info", "", "Dışa aktarma iptal edildi."},
    };
    std::vector<QImage> parts;
    int width = 0, height = 0;
    for (const Kind& k : kinds) {
        // The 60 s duration keeps the toast up well past the grab; a null pointer skips that kind.
        QPointer<QWidget> bar = toast(host, QString::fromUtf8(k.text), k.kind, QString::fromUtf8(k.title), 60000);
        if (!bar) continue;
        settle();
        parts.push_back(bar->grab().toImage());
        width = std::max(width, parts.back().width());
        height += parts.back().height() + 8;
        delete bar;
    }
    // The floor of 1 keeps the image valid when no toast was shot, since a zero size would give a
    // null image.
    QImage all(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32);
    all.fill(QColor(c("page")));
    QPainter p(&all);
    int y = 0;
    for (const QImage& part : parts) {
        p.drawImage(0, y, part);
        y += part.height() + 8;
    }
    return all;
}

// The fields stay null images when the job is refused, so their cells are empty.
struct JobShots {
    QImage mid_job, cancelling, cancelled;
};

// The panel while a job runs (stage and progress shown), after its cancel button, and the toast that
// reports the cancellation once the job has stopped.
JobShots shoot_job(QWidget* host) {
    JobShots shots;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const bool started = run_busy(
        host, QStringLiteral("📊 Dışa aktarılıyor"),
        [stop](JobCtl& ctl) {
            ctl.stage("Excel yazılıyor");
            ctl.progress(437, 1000);
            // Runs until the gallery lets it go (at most 20 s), then acts on the cancellation as a writer does.
            for (int i = 0; i < 4000 && !stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ctl.progress(500, 1000);  // must not replace "İptal ediliyor…"
            // Ending by throwing is the path that follows a cancellation; the wait below treats
            // any QvToast child of the host as the job's end.
            if (ctl.cancelled()) throw qv::export_manager::ExportCancelled();
        },
        [] {});
    if (!started) {
        std::fprintf(stderr, "kit_gallery: the job was refused\n");
        return shots;
    }
    // Looked up once, straight after the start; the QPointer turns a panel deleted later into
    // null.
    QPointer<QvJobPanel> panel = host->findChild<QvJobPanel*>();
    // Waiting for the bar to read the job's own 437 makes the mid-job shot show the reported
    // progress rather than the panel's initial state.
    if (!wait_for([&] { return panel && panel->bar->value() == 437; }))
        std::fprintf(stderr, "kit_gallery: the job panel never showed the progress\n");
    settle();
    shots.mid_job = host->grab().toImage();
    if (panel) {
        // The cancel button is pressed while the job is still in its loop, so the panel can be
        // shot in its cancelling state before the job ends.
        panel->cancel_btn->click();
        settle();
        shots.cancelling = host->grab().toImage();
    }
    // Releases the loop; the job then reports 500 and finds itself cancelled.
    stop->store(true);
    // The 25 s bound is above the job's own 20 s limit.
    if (!wait_for([&] { return !host->findChildren<QWidget*>(QStringLiteral("QvToast")).isEmpty(); }, 25000))
        std::fprintf(stderr, "kit_gallery: the job did not end\n");
    settle();
    shots.cancelled = host->grab().toImage();
    // Removes the reporting toast so it does not stay on the host.
    for (QWidget* bar : host->findChildren<QWidget*>(QStringLiteral("QvToast"))) delete bar;
    return shots;
}

// Cells fill three columns, row index / 3 and column index % 3: index 7 lands in row 2, column 1.
// The picture is 2 px larger than the shot to make room for the 1-px border on each side.
void cell(QGridLayout* grid, int index, const QString& caption, const QImage& shot) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(sec(caption));
    auto* picture = new QLabel;
    picture->setPixmap(QPixmap::fromImage(shot));
    // A frameless window has no edge of its own: outline it so it stands apart from the page.
    picture->setStyleSheet(QString("QLabel{border:1px solid %1;}").arg(c("sub")));
    picture->setFixedSize(shot.size() + QSize(2, 2));
    column->addWidget(picture);
    column->addStretch(1);
    grid->addWidget(box, index / 3, index % 3, Qt::AlignTop | Qt::AlignLeft);
}

}  // namespace

QImage render_dialogs_page(std::vector<Shot>* shots) {
    // A stand-in main window the boxes, toasts and the job panel sit on.
    auto* host = page_bg(new QWidget, QStringLiteral("GalleryHost"));
    host->setWindowTitle(QStringLiteral("Ana pencere"));
    host->setGeometry(40, 40, 760, 360);
    auto* host_column = new QVBoxLayout(host);
    host_column->setContentsMargins(20, 20, 20, 20);
    host_column->addWidget(lab(QStringLiteral("Ana pencere"), 15, 600));
    host_column->addStretch(1);
    host->show();
    // Shots taken before the host is visible would have no window to sit on.
    wait_for([host] { return host->isVisible(); });
    settle();

    const QString long_text = QStringLiteral(
        "Seçilen kayıtlar dışa aktarılacak:\n"
        "✅ 1.250 kayıt Excel dosyasına yazılır\n"
        "    📄 Sütunlar: başlık, kategori, adres, telefon, web sitesi, e-posta, puan ve yorum sayısı\n"
        "⚠️ 32 kaydın e-posta adresi yok; bu kayıtlar boş e-posta ile yazılır\n"
        "❌ 4 kayıt geçersiz telefon numarası nedeniyle atlanır\n"
        "\n"
        "Hedef: /home/kullanici/Belgeler/Quorvane/disa_aktarimlar/istanbul_restoranlar_2026-12-14.xlsx\n"
        "\n"
        "Devam edilsin mi?");
    const std::string folder = "/home/kullanici/Belgeler/Quorvane/disa_aktarimlar/";
    // The xml entry's value starts with ERROR_PREFIX; the caption of its cell reports this case as
    // one format failed.
    const qv::export_manager::FormatMap failed_results = {
        {"xlsx", folder + "istanbul_restoranlar_2026-12-14.xlsx"},
        {"xml", std::string(qv::export_manager::ERROR_PREFIX) + "Dosya başka bir programda açık."},
    };
    const qv::export_manager::FormatMap good_results = {
        {"xlsx", folder + "kayitlar.xlsx"}, {"xml", folder + "kayitlar.xml"}, {"pdf", folder + "kayitlar.pdf"}};

    std::vector<std::pair<QString, QImage>> cells;
    // `cells` feeds the grid; `shots` receives a copy only when the caller passed a vector, with
    // `name` as its file-name part.
    const auto add = [&](const QString& name, const QString& caption, const QImage& image) {
        cells.emplace_back(caption, image);
        if (shots) shots->push_back({name, image});
    };
    add("info", "INFO", shoot_blocking("info", [host] {
            info(host, QStringLiteral("Bilgi"), QStringLiteral("Dışa aktarma tamamlandı: 1.250 kayıt."));
        }));
    add("warn", "WARN (EMPTY TITLE)", shoot_blocking("warn", [host] {
            warn(host, {},
                 QStringLiteral("Bazı kayıtlar yazılamadı:\n❌ Excel: dosya başka bir programda açık\n⚠️ CSV: disk dolu"));
        }));
    add("error", "ERROR (EMPTY TITLE)", shoot_blocking("error", [host] {
            error(host, {},
                  QStringLiteral("Dosya yazılamadı:\nC:\\Users\\kullanici\\Belgeler\\Quorvane\\disa_aktarimlar\\"
                                 "istanbul_restoranlar_ve_kafeler_2026-12-14.xlsx"));
        }));
    add("confirm", "CONFIRM (DEFAULT NO)", shoot_blocking("confirm", [host] {
            confirm(host, QStringLiteral("🗑️ Silinsin mi?"), QStringLiteral("Seçilen 12 kayıt kalıcı olarak silinecek."),
                    QStringLiteral("Sil"), QStringLiteral("Vazgeç"), true);
        }));
    // Captures by reference because long_text is a local; shoot_blocking runs the lambda before it
    // returns, so the references stay valid.
    add("confirm_long", "CONFIRM, LONG TEXT WITH BULLETS", shoot_blocking("confirm_long", [&] {
            confirm(host, QStringLiteral("Dışa aktarma"), long_text);
        }));
    add("no_internet", "NO INTERNET", shoot_blocking("no_internet", [host] { show_no_internet(host); }));
    add("ask_text", "ASK_TEXT (PLACEHOLDER)", shoot_blocking("ask_text", [host] {
            ask_text(host, QStringLiteral("Yeni liste"), QStringLiteral("Listenin adını yazın."), {},
                     QStringLiteral("Örnek: İstanbul kafeler"));
        }));
    add("ask_text_default", "ASK_TEXT (DEFAULT TEXT)", shoot_blocking("ask_text_default", [host] {
            ask_text(host, QStringLiteral("Yeniden adlandır"), {}, QStringLiteral("Ankara restoranlar"));
        }));
    add("ask_int", "ASK_INT", shoot_blocking("ask_int", [host] {
            ask_int(host, QStringLiteral("İşçi sayısı"), QStringLiteral("Aynı anda çalışacak tarayıcı sayısı."), 25, 1,
                    64);
        }));
    add("export_failed", "EXPORT REPORT, ONE FORMAT FAILED", shoot_blocking("export_failed", [&] {
            report_export_all(host, failed_results, 1250, {QStringLiteral("pdf")});
        }));
    add("export_ok", "EXPORT REPORT, SUCCESS", shoot_blocking("export_ok", [&] {
            report_export_all(host, good_results, 1250);
        }));
    QImage resized;
    // shoot_base_modal fills `resized` as this argument is evaluated, so the next line reads a
    // finished image.
    add("base_modal", "BASE MODAL, RESIZABLE, NOT MODAL", shoot_base_modal(host, &resized));
    add("base_modal_resized", "THE SAME, RESIZED TO 680 X 520", resized);
    add("toasts", "TOASTS: SUCCESS, WARN, ERROR, INFO", shoot_toasts(host));
    const JobShots job = shoot_job(host);
    add("job_mid", "JOB PANEL MID-JOB", job.mid_job);
    add("job_cancelling", "JOB PANEL AFTER CANCEL", job.cancelling);
    add("job_cancelled", "AFTER THE JOB STOPPED: TOAST", job.cancelled);
    // Hidden before the grid is built; it is deleted only after the page grab.
    host->hide();

    auto* page = page_bg(new QWidget, QStringLiteral("GalleryPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    column->addWidget(
        lab(is_dark() ? QStringLiteral("Dialogs, dark mode") : QStringLiteral("Dialogs, light mode"), 15, 600));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(16);
    column->addLayout(grid);
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) cell(grid, i, cells[i].first, cells[i].second);
    column->addStretch(1);
    // The page is never shown; grab renders it at its size hint.
    page->resize(page->sizeHint());
    const QImage picture = page->grab().toImage();
    delete page;
    // Deleting the host also removes any children left on it, such as the job panel.
    delete host;
    return picture;
}

}  // namespace qv::kit_gallery
