// custom_export_shots <out_dir> [walk]: on a display (Xvfb), fills a scratch store with records of several
// countries, provinces and districts and opens the custom export window on it.
//   Without "walk": writes, in light and dark, the window while loading, loaded with chips, with
//   "Tüm kayıtlar (filtresiz)" on and with a column warning (each also as the whole scrolled content).
//   Also the comparison card in each mode (a blocking message, the empty-history notice), the saved
//   settings, the summary box, the job panel mid-write and the toast of a matched second file.
//   With "walk": drives the window with real X input (xdotool): "Seçili ülkeler", Türkiye, a province, a
//   district, PDF and nine columns, and checks that saving is blocked; then over 20,000 records "Yalnız
//   yeniler" against the history and a key file, a saved setting, the press, the summary, the target, the
//   job panel and the report. Exits non-zero when a check fails (77 without a display or xdotool).
// LOCALAPPDATA should point at a scratch folder.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QDir>
#include <QScrollArea>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "app/common/i18n.h"
#include "app/custom_export/options.h"
#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/export_errors.h"
#include "app/export_manager/pdf/pdf_writer.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/windows/custom_export.h"
#include "app_qt/windows/custom_export_run.h"
#include "support/record_fixture.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/shots.h"
#include "tests/windows/walk_support/x_input.h"

namespace {

using namespace qv::ui_kit;
using qv::custom_export::CustomExportModal;
using qv::custom_export::ExportOptions;

using qv::walk::report;

void settle(int ms = 300) { qv::walk::settle(ms); }

bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) { return qv::walk::wait_for(done, bound_ms); }

// Until the export job has ended. Its 20,000 records take minutes under the sanitizers on a loaded machine
// (over a minute beside sixteen jobs and a hog on every core); the bound only guards against a hang.
bool job_ended() {
    return wait_for([] { return !export_job_running(nullptr, false); }, 300000);
}

bool save(const QPixmap& pm, const QString& dir, const QString& name) {
    return qv::walk::save_shot(pm, QDir(dir).filePath(name));
}

// Records in Istanbul, Ankara and Izmir districts, Germany and the Emirates, in sixty categories.
std::int64_t write_store(std::int64_t count) {
    const std::int64_t session = qv::fixture::new_session("Özel aktarım örneği");
    struct Place {
        const char *country, *postal, *city;
    };
    const std::vector<Place> places = {
        {"TR", "34710", "Kadıköy"}, {"TR", "34353", "Beşiktaş"}, {"TR", "34367", "Şişli"},
        {"TR", "06420", "Çankaya"}, {"TR", "06170", "Yenimahalle"}, {"TR", "35040", "Bornova"},
        {"TR", "35220", "Konak"},   {"DE", "10115", "Berlin"},     {"AE", "00000", "Dubai"},
    };
    const std::vector<std::string> kinds = {"Kafe", "Restoran", "Kuaför", "Berber", "Eczane", "Market"};
    qv::Json record;
    qv::fixture::bulk_insert(session, count, [&](std::int64_t n) -> const qv::Json& {
        record = qv::fixture::engine_record(n);
        const Place& p = places[static_cast<std::size_t>(n % static_cast<std::int64_t>(places.size()))];
        record["complete_address"] = {{"country", p.country}, {"state", ""}, {"city", p.city}, {"borough", ""},
                                      {"postal_code", p.postal}};
        record["address"] = std::string(p.city) + " " + p.postal;
        record["category"] = n % 97 == 0 ? std::string() : kinds[static_cast<std::size_t>(n % 6)] + " " +
                                                               std::to_string(n % 10);
        if (n % 4 == 0) record["emails"] = qv::Json::array({"iletisim" + std::to_string(n) + "@ornek.com.tr"});
        return record;
    });
    return session;
}

QScrollArea* scroller(QWidget* window) { return window->findChild<QScrollArea*>(); }

QPixmap content_shot(QWidget* window) {
    QScrollArea* area = scroller(window);
    return area && area->widget() ? area->widget()->grab() : window->grab();
}

void show_part(QWidget* window, QWidget* part) {
    QScrollArea* area = scroller(window);
    // Layouts still pending (a row just shown above the part) move it: scroll to where it ends up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (area) area->ensureWidgetVisible(part, 10, 60);
    settle(150);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (area) area->ensureWidgetVisible(part, 10, 60);
}

// ---- real input ----

void xdotool(const QStringList& args) {
    qv::walk::xdotool(args);
    settle(120);
}

// Clicks at a global point and waits until the click's release has run: what the walk reads next, and where
// it clicks next, follows from it.
void click_point(const QPoint& at) {
    qv::walk::count_releases();
    const int before = qv::walk::releases_seen();
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    if (!wait_for([&] { return qv::walk::releases_seen() > before; }))
        report(false, "click lands", QStringLiteral("%1,%2").arg(at.x()).arg(at.y()));
}

void click(QWidget* window, QWidget* target) {
    show_part(window, target);
    // A check box reacts on its mark and text only, not on the rest of its grid cell.
    const bool box = qobject_cast<QCheckBox*>(target) != nullptr || qobject_cast<QRadioButton*>(target) != nullptr;
    click_point(target->mapToGlobal(box ? QPoint(10, target->height() / 2) : target->rect().center()));
}

// Opens the selector's panel, ticks the item of `key` and closes the panel again by clicking its button.
void pick(QWidget* window, MultiSelect* select, const QString& key) {
    click(window, select->button());
    if (!wait_for([&] { return select->popup() && select->popup()->isVisible(); }, 30000)) {
        report(false, "panel opens", select->button()->text());
        return;
    }
    settle(150);
    for (const auto& [k, box] : select->popup()->boxes()) {
        if (k != key || !box) continue;
        click_point(box->mapToGlobal(QPoint(10, box->height() / 2)));
    }
    xdotool({"key", "Escape"});
    if (!wait_for([&] { return !select->popup()->isVisible(); }, 30000)) report(false, "panel closes", select->button()->text());
}

int walk(CustomExportModal& w) {
    click(&w, w.country_mode_choice()->button("selected"));
    report(w.country_mode_choice()->current() == "selected", "\"Seçili ülkeler\" chosen");
    report(w.blocking_message() == QString::fromStdString(qv::tr("En az bir ülke seçin (ya da başka bir ülke seçeneği).")),
           "no country blocks", w.blocking_message());
    pick(&w, w.country_select(), "TR");
    report(w.country_select()->selected() == QStringList{"TR"}, "Türkiye ticked", w.country_select()->selected().join(","));
    report(w.province_select()->isEnabled() && w.blocking_message().isEmpty(), "provinces open, nothing blocks");
    pick(&w, w.province_select(), "34");
    report(w.province_select()->selected() == QStringList{"34"}, "İstanbul ticked");
    report(w.district_select()->isEnabled() && !w.district_select()->items().isEmpty(), "districts of İstanbul offered",
           QString::number(w.district_select()->items().size()));
    const QString district = w.district_select()->items().value(0).first;
    pick(&w, w.district_select(), district);
    report(w.district_select()->selected() == QStringList{district}, "district ticked", district);
    click(&w, w.format_choice()->button("pdf"));
    report(w.format_choice()->current() == "pdf", "PDF chosen");
    report(w.save_button()->isEnabled(), "PDF with all sixteen columns may be saved", w.column_warning()->text());
    click(&w, w.pdf_columns_button());
    click(&w, w.column_box("latitude"));
    const auto columns = w.options().columns;
    report(columns.size() == 9, "nine columns ticked", QString::number(columns.size()));
    report(!w.save_button()->isEnabled() && !w.column_warning()->isHidden(), "saving blocked",
           w.column_warning()->text());
    const auto options = w.options();
    report(options.country_mode == "selected" && options.countries == std::vector<std::string>{"TR"} &&
               options.provinces == std::vector<std::string>{"34"} && options.districts.size() == 1 &&
               options.fmt == "pdf",
           "options read back");
    return qv::walk::failures == 0 ? 0 : 1;
}

// ---- the run ----

namespace ce = qv::custom_export;
namespace em = qv::export_manager;

// An earlier custom export of the first `n` loaded rows, so that "Yalnız yeniler" finds matches.
void seed_history(const CustomExportModal& w, std::size_t n) {
    qv::export_history::ExportRecord record;
    record.kind = "ozel";
    record.session_ids = w.session_ids();
    record.formats = {"excel"};
    record.files = {"/tmp/onceki_aktarim.xlsx"};
    for (std::size_t i = 0; i < n && i < w.records()->size(); ++i) {
        const auto& row = (*w.records())[i];
        if (row->bk) record.items.emplace_back(*row->bk, row->id);
    }
    record.record_count = static_cast<std::int64_t>(record.items.size());
    record.summary = "Filtre yok";
    qv::export_history::record_export(record);
}

// A key file holding the map links of places first .. first + count - 1 of the fixture.
QString write_key_file(const QString& dir, std::int64_t first, std::int64_t count) {
    const QString path = QDir(dir).filePath("musteri_listesi.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write("google_maps_link\n");
    for (std::int64_t n = first; n < first + count; ++n) {
        file.write(QByteArray::fromStdString(qv::fixture::engine_record(n, {0, 0, 0, 0})["link"].get<std::string>() + "\n"));
    }
    return path;
}

// An xlsx writer that holds until released, so the job panel can be seen mid-write.
struct HeldWrite {
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
    void install() const {
        em::ExportFuncs funcs = em::standard_export_funcs();
        funcs.xlsx = [release = release, entered = entered](em::RecordSource& src, const std::filesystem::path& path,
                                                            const em::WriterOptions& options) {
            if (!entered->exchange(true)) {
                for (int i = 0; i < 400 && !release->load(); ++i) {
                    if (options.progress) options.progress(i % 40, 100);
                    if (options.cancel && options.cancel()) throw em::ExportCancelled();
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                }
            }
            em::export_excel(src, path, options);
        };
        ce::detail::set_export_funcs(funcs);
    }
};

QStringList toast_texts(QWidget* host) {
    QStringList out;
    for (QFrame* bar : host->findChildren<QFrame*>("QvToast", Qt::FindDirectChildrenOnly)) {
        QStringList parts;
        for (QLabel* label : bar->findChildren<QLabel*>()) parts << label->text();
        // Long words carry invisible break points; the text itself is what counts.
        out << parts.join(" ").remove(QChar(0x200B));
    }
    return out;
}

QString tr_q(const char* text) { return QString::fromStdString(qv::tr(text)); }

// Over 20,000 records: "Yalnız yeniler" against the history and a key file, a saved setting, then the run.
int walk_run(CustomExportModal& w, QWidget& host, const QString& scratch) {
    click(&w, w.all_columns_button());
    click(&w, w.format_choice()->button("excel"));
    report(w.save_button()->isEnabled(), "Excel with every column may be saved", w.blocking_message());
    seed_history(w, 3000);
    w.refill_compare_lists();
    const QString key_file = write_key_file(scratch, 3000, 500);

    click(&w, w.compare_mode_button("new_only"));
    report(w.options().compare_mode == "new_only", "\"Yalnız yeniler\" chosen");
    if (!w.source_box("history")->isChecked()) click(&w, w.source_box("history"));
    click(&w, w.source_box("file"));
    report(w.source_box("history")->isChecked() && w.source_box("file")->isChecked(), "history and file ticked");
    report(w.blocking_message() == tr_q("Karşılaştırma için dosya ekleyin."), "a missing file blocks",
           w.blocking_message());
    set_chooser_hook([&](const ChooserRequest& r) -> std::optional<QString> {
        std::printf("chooser: %s: %s\n", qPrintable(r.kind), qPrintable(r.title));
        if (r.kind == "open_files") return key_file;
        if (r.kind == "save") return QDir(scratch).filePath("yeni_isletmeler");
        return std::nullopt;
    });
    click(&w, w.add_compare_button());
    report(w.compare_files() == QStringList{key_file} && w.blocking_message().isEmpty(), "key file added as a chip",
           w.compare_files().join(","));
    click(&w, w.matched_row()->switch_button());
    report(w.options().matched_file, "matched file switched on");

    set_input_hook([](const MessageRequest& r) -> std::optional<QString> {
        std::printf("input: %s: %s\n", qPrintable(r.title), qPrintable(r.text));
        return QStringLiteral("Yeniler + müşteri listesi");
    });
    click(&w, w.template_save_button());
    report(w.selected_template() == "Yeniler + müşteri listesi", "setting saved and selected", w.selected_template());

    HeldWrite held;
    held.install();
    QString summary, result;
    set_message_hook([&](const MessageRequest& r) {
        std::printf("box: %s: %s\n", qPrintable(r.title), qPrintable(r.text));
        if (r.kind == "confirm") summary = r.text;
        if (r.kind == "info") result = r.text;
        return true;
    });
    click(&w, w.save_button());
    report(wait_for([&] { return held.entered->load(); }), "write started after the summary and the target");
    report(!summary.isEmpty(), "summary confirmed",
           summary.left(80));
    auto* panel = w.findChild<QvJobPanel*>();
    report(panel && panel->isVisible() && panel->title_label->text() == tr_q("Dışa aktarılıyor…"), "job panel shows");
    report(w.save_button()->text() == tr_q("İşlem sürüyor…") && !w.save_button()->isEnabled(), "main button busy");
    held.release->store(true);
    report(job_ended(), "job ended");
    settle(300);
    const QString target = QDir(scratch).filePath("yeni_isletmeler.xlsx");
    report(QFile::exists(target), "main file written", target);
    report(QFile::exists(QDir(scratch).filePath("yeni_isletmeler_eslesenler.xlsx")), "matched file written");
    report(result.endsWith(target) && result.contains(tr_q("{n} kayıt aktarıldı:").mid(4)), "report read", result);
    report(!w.isVisible(), "window closed after the success");
    report(toast_texts(&host).join("|").contains("yeni_isletmeler_eslesenler.xlsx"), "matched toast on the host",
           toast_texts(&host).join("|"));
    report(qv::export_history::count() == 2, "history holds the new export",
           QString::number(qv::export_history::count()));
    ce::detail::set_export_funcs(std::nullopt);
    return qv::walk::failures == 0 ? 0 : 1;
}

// The comparison card in each state, the saved settings, the summary, the job panel and the matched toast.
int run_shots(std::int64_t session, const QString& out, const QString& mode, const QString& scratch) {
    int rc = 0;
    QWidget host;
    host.setWindowTitle("Quorvane");
    host.resize(1500, 940);
    host.move(0, 0);
    host.show();
    qv::export_history::clear_all();
    ce::TemplateStore().save_last(ExportOptions{});
    auto* w = new CustomExportModal(&host, {session}, "yeni_kayitlar");
    w->move(360, 20);
    w->show();
    wait_for([&] { return !w->busy(); });
    settle(200);
    auto shot = [&](QWidget* part, const QString& name) {
        show_part(w, part);
        settle(150);
        rc |= !save(w->grab(), out, name + "_" + mode + ".png");
    };

    ExportOptions o;
    o.compare_mode = "new_only";
    o.compare_sources = {"history"};
    w->apply_options(o);
    shot(w->compare_area(), "custom_compare_notice");

    seed_history(*w, 3000);
    w->refill_compare_lists();
    o.compare_mode = "off";
    w->apply_options(o);
    shot(w->compare_area(), "custom_compare_off");

    o.compare_mode = "new_only";
    o.compare_sources = {"history", "sessions", "file"};
    o.matched_file = true;
    w->apply_options(o);
    w->set_compare_files({write_key_file(scratch, 3000, 500)});
    shot(w->compare_warning(), "custom_compare_blocked");

    o.compare_mode = "merge";
    o.compare_sources = {"history", "file"};
    w->apply_options(o);
    shot(w->compare_warning(), "custom_compare_merge");

    ce::TemplateStore store;
    store.save_template("Sadece cep + İstanbul", ExportOptions{});
    store.save_template("Yeniler + müşteri listesi", ExportOptions{});
    w->refill_templates("Sadece cep + İstanbul");
    shot(w->template_combo(), "custom_templates");

    o.compare_mode = "new_only";
    o.compare_sources = {"history"};
    o.matched_file = true;
    w->apply_options(o);
    HeldWrite held;
    held.install();
    set_chooser_hook([&](const ChooserRequest&) -> std::optional<QString> {
        return QDir(scratch).filePath("yeni_kayitlar_" + mode + ".xlsx");
    });
    set_message_hook([&](const MessageRequest& r) {
        if (r.kind == "confirm") {
            MsgDialog box(w, r.title, r.text, r.yes, r.no, r.default_no);
            box.show();
            wait_for([&] { return box.windowHandle() && box.windowHandle()->isExposed(); }, 3000);
            settle(300);
            rc |= !save(box.grab(), out, "custom_summary_" + mode + ".png");
            box.close();
        }
        return true;
    });
    w->save_button()->click();
    wait_for([&] { return held.entered->load(); });
    settle(600);
    rc |= !save(w->grab(), out, "custom_job_" + mode + ".png");
    held.release->store(true);
    job_ended();
    settle(400);
    rc |= !save(host.grab(), out, "custom_matched_toast_" + mode + ".png");
    ce::detail::set_export_funcs(std::nullopt);
    set_chooser_hook({});
    set_message_hook([](const MessageRequest& r) {
        std::printf("box: %s: %s\n", qPrintable(r.title), qPrintable(r.text));
        return true;
    });
    delete w;
    settle(200);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const bool walking = argc > 2 && std::string(argv[2]) == "walk";
    if (const int skip = qv::walk::use_x("custom_export_shots", walking)) return skip;
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    qv::walk::init_look();
    set_message_hook([](const MessageRequest& r) {
        std::printf("box: %s: %s\n", qPrintable(r.title), qPrintable(r.text));
        return true;
    });
    qv::db_manager::init_db();
    const std::int64_t session = write_store(walking ? 20000 : 15000);
    QTemporaryDir scratch;

    if (walking) {
        set_dark(false, false);
        qv::export_history::clear_all();
        QWidget host;
        host.resize(1500, 940);
        host.move(0, 0);
        host.show();
        auto* w = new CustomExportModal(&host, {session});
        w->move(360, 20);
        w->show();
        wait_for([&] { return w->windowHandle() && w->windowHandle()->isExposed(); });
        // 20,000 records: a loaded machine's sanitizer build needs minutes, an idle one seconds.
        const bool loaded = wait_for([&] { return !w->busy(); }, 300000);
        report(loaded, "loaded", w->count_label()->text());
        report(w->records() && w->records()->size() == 20000, "20,000 records");
        int rc = walk(*w);
        save(w->grab(), out, "custom_walk_end.png");
        rc |= walk_run(*w, host, scratch.path());
        save(host.grab(), out, "custom_walk_report.png");
        delete w;
        return rc;
    }

    int rc = 0;
    for (const bool dark : {false, true}) {
        set_dark(dark, false);
        const QString mode = dark ? "dark" : "light";
        CustomExportModal w(nullptr, {session});
        w.move(40, 20);
        w.show();
        wait_for([&] { return w.windowHandle() && w.windowHandle()->isExposed(); });
        wait_for([&] { return w.progress_bar()->value() > 0; }, 20000);
        // The count's text was set in the same call as the bar: lay it out as the screen would before painting,
        // or the grab shows the label clipped to the width of the previous, shorter count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        rc |= !save(w.grab(), out, "custom_loading_" + mode + ".png");
        wait_for([&] { return !w.busy(); });
        settle(200);

        ExportOptions chips;
        chips.country_mode = "selected";
        chips.countries = {"TR", "DE"};
        chips.provinces = {"34", "06"};
        chips.districts = {"34|kadikoy", "34|besiktas", "06|cankaya"};
        chips.categories = {"Kafe 0", "Kuaför 2", "Berber 3"};
        chips.name_include = "kafe, kahve";
        chips.min_rating = 4.0;
        chips.fmt = "xml";
        w.apply_options(chips);
        settle(200);
        show_part(&w, w.province_select());
        rc |= !save(w.grab(), out, "custom_chips_" + mode + ".png");
        rc |= !save(content_shot(&w), out, "custom_chips_full_" + mode + ".png");

        w.all_records_row()->setChecked(true);
        settle(200);
        show_part(&w, w.all_records_row());
        rc |= !save(w.grab(), out, "custom_all_records_" + mode + ".png");
        w.all_records_row()->setChecked(false);

        ExportOptions columns;
        columns.fmt = "pdf";
        columns.columns = {"title", "category", "address", "phone", "website", "rating", "reviews_count", "email",
                           "latitude"};
        w.apply_options(columns);
        settle(200);
        show_part(&w, w.column_warning());
        rc |= !save(w.grab(), out, "custom_columns_" + mode + ".png");
        rc |= !save(content_shot(&w), out, "custom_columns_full_" + mode + ".png");
        w.reject();
        settle(200);
        rc |= run_shots(session, out, mode, scratch.path());
    }
    return rc;
}
