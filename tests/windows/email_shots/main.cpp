// email_shots <out_dir>: on a display (Xvfb), shows the e-mail tab against the loopback SMTP fake and writes
// light and dark pictures of the tab idle, connected, mid-run, resumed and after the resumed run, and of the account, data-set, editor and
// test-send dialogs.
// LOCALAPPDATA should point at a scratch folder: the tool seeds a session and an account there.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/db_manager/campaigns.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/dialogs/email_dataset.h"
#include "app/file_importer/import_budget.h"
#include "app_qt/dialogs/email_editor.h"
#include "app_qt/dialogs/email_smtp.h"
#include "app_qt/dialogs/email_test.h"
#include "app_qt/pages/email_page.h"
#include "app_qt/pages/email_table.h"
#include "fakes/fake_smtp.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/shots.h"

namespace {

using namespace std::chrono_literals;

void settle(int ms = 400) { qv::walk::settle(ms, 20); }

bool wait_for(const std::function<bool()>& done, int bound_ms = 15000) {
    return qv::walk::wait_for(done, bound_ms, 20);
}

int rc = 0;

void shoot(QWidget* w, const QString& dir, const QString& name) {
    if (!qv::walk::shoot_light_dark(w, dir, name, 300)) rc |= 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    qv::walk::init_look();
    qv::ui_kit::set_message_hook([](const qv::ui_kit::MessageRequest&) { return true; });
    qv::db_manager::init_db(true);

    // Every reply to a message comes late, so the run is still going when it is pictured.
    qv::fakes::TestAuthority authority;
    qv::fakes::SmtpScenario scenario;
    scenario.script = [](const qv::fakes::SmtpStage& s) -> std::optional<qv::fakes::SmtpStep> {
        if (s.verb == "DOT") return qv::fakes::SmtpStep(qv::fakes::SmtpAction::reply, "250 2.0.0 Ok: queued", 1500ms);
        // The second recipient's mailbox is refused, so the table shows a failed row.
        if (s.verb == "RCPT" && s.message == 1)
            return qv::fakes::SmtpStep(qv::fakes::SmtpAction::reply, "550 5.1.1 Mailbox unavailable");
        return std::nullopt;
    };
    qv::fakes::FakeSmtpServer server(scenario, &authority);

    const std::int64_t sid = qv::db_manager::create_session("İstanbul kafeler", 0, qv::Json::array(),
                                                            qv::Json::array(), qv::Json::array());
    {
        SQLite::Database db = qv::db_manager::get_connection();
        const char* names[] = {"Kahve Durağı", "Moda Kafe", "Boğaz Fırın", "Kuzguncuk Çay Evi", "Galata Kahvecisi",
                               "Yeldeğirmeni Mutfak", "Cihangir Köşe", "Bebek Pastanesi"};
        const char* districts[] = {"Kadıköy", "Moda", "Beşiktaş", "Üsküdar", "Beyoğlu", "Kadıköy", "Cihangir", "Bebek"};
        int i = 0;
        for (const char* n : names) {
            qv::db_manager::execute(
                db,
                "INSERT INTO businesses (session_id, title, phone, address, category, email) VALUES (?, ?, ?, ?, ?, ?)",
                {sid, n, "+90 216 555 01 " + std::to_string(10 + i),
                 std::string(districts[i]) + " Mah. Çınar Sok. No:" + std::to_string(i + 3) + ", İstanbul",
                 i % 3 ? "Kafe" : "Pastane", "iletisim" + std::to_string(i) + "@ornek-kafe.com"});
            ++i;
        }
    }
    const std::int64_t acc = qv::db_manager::create_smtp_account(
        "satis@ornek.com.tr", "custom", "127.0.0.1", server.plain_port(), true, false, "satis@ornek.com.tr",
        "Gizli-Parola-42", "Örnek Satış");

    qv::email_page::EmailPageDeps deps;
    deps.check_internet = [](double) { return true; };
    deps.extra_root_pems = {authority.ca_pem()};
    deps.make_sender = [&authority] {
        qv::EmailManagerOptions options;
        options.extra_root_pems = {authority.ca_pem()};
        return std::make_unique<qv::EmailManager>(std::move(options));
    };
    qv::email_page::EmailPage page(nullptr, deps);
    page.resize(1280, 800);
    page.move(20, 20);
    page.show();
    settle(800);
    shoot(&page, out, "email_idle");

    page.on_connect_callback(qv::db_manager::get_smtp_account(acc).value());
    if (!wait_for([&] { return page.manager().state() == qv::EmailState::connected; })) rc |= 2;
    page.on_dataset_saved("scraper", sid);
    page.on_editor_saved("Merhaba {firma}", "Gövde", {});
    settle(300);
    shoot(&page, out, "email_connected");

    page.base_slider->setValue(3);
    page.spread_slider->setValue(0);
    page.recipients->toggle_row(3);  // one excluded row
    page.start_sending();
    if (!wait_for([&] { return page.send_results.size() >= 3; }, 30000)) rc |= 4;
    shoot(&page, out, "email_running");
    page.stop_sending();
    wait_for([&] { return !page.sending() && page.manager().state() == qv::EmailState::connected; });

    // The stopped campaign resumed once the first run's end is shown: the first run's recipients read as
    // handled in the earlier run.
    if (!wait_for([&] { return page.progress_label->text().startsWith("Durduruldu"); }, 30000)) rc |= 256;
    page.check_resume();
    if (!wait_for([&] {
            return std::any_of(page.send_results.begin(), page.send_results.end(),
                               [](const auto& r) { return !qv::email_page::handled_earlier(r.second); });
        }, 30000))
        rc |= 256;
    // The status column is past the right edge at this width.
    page.recipients->table->horizontalScrollBar()->setValue(page.recipients->table->horizontalScrollBar()->maximum());
    shoot(&page, out, "email_resumed");
    // The resumed run to its end: the recipient excluded in the first run is back in the list after the
    // reload but not on the campaign's list, and no row is left waiting.
    if (!wait_for([&] { return page.progress_label->text().startsWith("Tamamlandı"); }, 60000)) rc |= 256;
    wait_for([&] { return !page.sending() && page.manager().state() == qv::EmailState::connected; });
    page.recipients->table->horizontalScrollBar()->setValue(page.recipients->table->horizontalScrollBar()->maximum());
    shoot(&page, out, "email_resumed_done");

    page.open_smtp_dialog();
    settle(500);
    if (auto* d = qobject_cast<qv::email_smtp::SmtpConnectModal*>(page.open_dialog())) {
        d->email_edit->setText("satis@ornek.com.tr");
        d->host_edit->setText("127.0.0.1");
        d->port_edit->setText("70000");
        d->save_and_connect();
        shoot(d, out, "smtp_dialog");
        // A server whose certificate no trusted authority signed: the test's failure text.
        qv::fakes::SmtpScenario untrusted;
        untrusted.certificate = qv::fakes::TestAuthority().issue("IP:127.0.0.1,DNS:localhost");
        qv::fakes::FakeSmtpServer stranger(untrusted, &authority);
        d->password_edit->setText("Gizli-Parola-42");
        d->port_edit->setText(QString::number(stranger.tls_port()));
        d->ssl_box->setChecked(true);
        d->test_connection();
        if (!wait_for([&] { return d->result_label->color() == "red"; })) rc |= 128;
        if (auto* scroll = d->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(d->result_label);
        settle(200);
        shoot(d, out, "smtp_dialog_tls_error");
        d->close();
    } else {
        rc |= 8;
    }
    settle(300);
    page.open_dataset_dialog();
    settle(500);
    if (auto* d = qobject_cast<qv::email_dataset::EmailDatasetModal*>(page.open_dialog())) {
        wait_for([&] { return d->session_info->text() != "…" && !d->session_info->text().isEmpty(); }, 5000);
        shoot(d, out, "dataset_sessions");
        // A damaged workbook: its error in the user's language.
        const QString broken = QDir(out).filePath("bozuk.xlsx");
        std::ofstream(broken.toStdString()) << "bu bir çalışma kitabı değil";
        d->set_source("import");
        d->load_file(broken);
        settle(300);
        if (d->import_result->text() != QString::fromUtf8("Hata: Dosya bozuk ya da okunamıyor.")) {
            std::fprintf(stderr, "damaged workbook: %s\n", d->import_result->text().toStdString().c_str());
            rc |= 128;
        }
        shoot(d, out, "dataset_damaged");
        // A list whose records would cost more memory than an import takes: 1,024 named columns on every row.
        const QString wide = QDir(out).filePath("genis.csv");
        {
            std::ofstream file(wide.toStdString());
            for (int c = 1; c <= 1024; ++c) file << (c > 1 ? "," : "") << "Alan " << c;
            file << '\n';
            for (int r = 1; r <= 9000; ++r) file << "Kafe " << r << std::string(1023, ',') << '\n';
        }
        d->set_source("import");
        d->load_file(wide);
        settle(300);
        if (!d->import_result->text().startsWith(
                QString::fromUtf8("Hata: Dosyada 9.000 satır ve 1.024 başlıklı sütun var; bu satırlardan en fazla "))) {
            std::fprintf(stderr, "too large a list: %s\n", d->import_result->text().toStdString().c_str());
            rc |= 128;
        }
        shoot(d, out, "dataset_too_large");
        // A list the automatic mapping copies past the budget ("Web Adresi" goes to two fields): refused when the
        // mapping is applied, taken once one of the two lets go. The budget takes each column once, no more.
        const QString web = QDir(out).filePath("web.csv");
        {
            std::ofstream file(web.toStdString());
            file << "Firma,Web Adresi,E-posta\n";
            for (int r = 1; r <= 30; ++r) {
                std::string address = "www.kafe" + std::to_string(r) + ".com.tr/";
                address.resize(2000, 'a');
                file << "Kafe " << r << ',' << address << ",kafe" << r << "@ornek.com\n";
            }
        }
        const qv::file_importer::Table web_table = qv::file_importer::read_file(web.toStdString());
        qv::Json once = qv::file_importer::auto_detect_mapping(web_table.headers);
        once["adres"] = nullptr;
        qv::file_importer::detail::ImportBudget fits(web_table.headers, web_table.named, UINT64_MAX,
                                                     qv::file_importer::detail::record_shape(web_table.headers, once));
        for (const auto& row : web_table.rows) fits.take(row);
        d->import_limits.max_bytes = fits.bytes();
        d->set_source("import");
        d->load_file(web);
        d->import_file();
        settle(300);
        if (!d->import_result->text().startsWith(QString::fromUtf8(
                "Hata: Dosyada 30 satır ve 3 başlıklı sütun var; bu eşleştirmeyle bu satırlardan en fazla "))) {
            std::fprintf(stderr, "mapping past the budget: %s\n", d->import_result->text().toStdString().c_str());
            rc |= 128;
        }
        shoot(d, out, "dataset_mapping_too_large");
        d->mapping_combos["adres"]->setCurrentIndex(0);
        d->import_file();
        settle(300);
        if (d->import_result->text() != QString::fromUtf8("Başarılı! 30 kayıt, 30 e-posta")) {
            std::fprintf(stderr, "mapping within the budget: %s\n", d->import_result->text().toStdString().c_str());
            rc |= 128;
        }
        shoot(d, out, "dataset_mapping_taken");
        d->import_limits = {};
        const QString csv = QDir(out).filePath("kisiler.csv");
        std::ofstream(csv.toStdString()) << "Firma;E-posta;Telefon;Şehir\nAğaç Ltd;a@agac.com;555;İzmir\n";
        d->set_source("import");
        d->load_file(csv);
        settle(300);
        shoot(d, out, "dataset_import");
        d->close();
    } else {
        rc |= 16;
    }
    settle(300);
    page.open_editor_dialog();
    settle(500);
    if (auto* d = qobject_cast<qv::email_editor::EmailEditorModal*>(page.open_dialog())) {
        const QString pdf = QDir(out).filePath("teklif.pdf");
        const QString png = QDir(out).filePath("katalog.png");
        std::ofstream(pdf.toStdString()) << std::string(1300000, 'x');
        std::ofstream(png.toStdString()) << std::string(420000, 'x');
        d->add_attachment_path(pdf);
        d->add_attachment_path(png);
        d->body_edit->setPlainText("Merhaba {firma},\n\nYeni menümüz için ");
        d->body_edit->moveCursor(QTextCursor::End);
        d->insert_variable("website");
        settle(300);
        shoot(d, out, "editor");
        d->save_and_close();
    } else {
        rc |= 32;
    }
    settle(300);
    page.open_test_dialog();
    settle(500);
    if (auto* d = qobject_cast<qv::email_test::EmailTestModal*>(page.open_dialog())) {
        d->to_edit->setText("deneme@ornek.com.tr");
        d->send();
        wait_for([&] { return d->status_label->color() == "green" || d->status_label->color() == "red"; }, 15000);
        shoot(d, out, "test_dialog");
        d->close();
    } else {
        rc |= 64;
    }
    // A list of two pages, on its first page and on its last: the pager greys the way that leads nowhere.
    settle(300);
    std::vector<qv::Json> many;
    for (int i = 0; i < 250; ++i)
        many.push_back({{"title", "Kafe " + std::to_string(i + 1)}, {"phone", "+90 216 555 " + std::to_string(1000 + i)},
                        {"email", "iletisim" + std::to_string(i + 1) + "@ornek-kafe.com"}});
    page.contacts = std::move(many);
    page.send_results.clear();
    page.recipients->rebuild_columns();
    page.recipients->reload_page();
    settle(300);
    if (page.recipients->prev_btn->isEnabled() || !page.recipients->next_btn->isEnabled()) rc |= 128;
    shoot(&page, out, "email_two_pages_first");
    page.recipients->next_btn->click();
    settle(300);
    if (!page.recipients->prev_btn->isEnabled() || page.recipients->next_btn->isEnabled()) rc |= 128;
    shoot(&page, out, "email_two_pages_last");
    page.shutdown();
    return rc;
}
