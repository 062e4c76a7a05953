// The template and mapping dialog on a page against the loopback gateway fake over TLS (or without a key,
// on the template cache): the mapping rows and what they save, reopening, header media with its checks and
// upload ids, the list's filters and failures, the sync countdown, escaping, and saving through the page.
#include "app_qt/pages/whatsapp_page/template_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextDocument>

#include <atomic>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <fstream>

#include "app/db_manager/db_manager.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/dialog_fixture.h"
#include "app_qt/pages/whatsapp_page/fixture.h"
#include "app_qt/pages/whatsapp_page/media_cache.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/support/wait.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "fakes/loopback_server.h"
#include "fakes/test_certificate.h"
#include "qv_test_paths.h"

namespace qv::whatsapp_page {
namespace {

using testing_support::dialog_library;
namespace fs = std::filesystem;
namespace store = whatsapp_api::store;
using test::wait_until;

// Builds an approved Turkish MARKETING template whose only component is a BODY with the given
// text; each key of extra replaces or adds a top-level field, which tests use for status, waba_id
// and rejection details.
Json body_only(std::int64_t id, const std::string& name, const std::string& body, Json extra = Json::object()) {
    Json t = {{"id", id},
              {"name", name},
              {"language", "tr"},
              {"category", "MARKETING"},
              {"status", "APPROVED"},
              {"components", Json::array({{{"type", "BODY"}, {"text", body}}})}};
    for (auto& [k, v] : extra.items()) t[k] = v;
    return t;
}

// Puts a HEADER of the given format before the "Merhaba {{1}}" body; header_media is set only when
// stored media is given, so with null the dialog has no stored media to offer.
Json image_template(std::int64_t id, const std::string& name, Json stored_media = nullptr,
                    const std::string& format = "IMAGE") {
    Json t = body_only(id, name, "Merhaba {{1}}");
    t["components"] = Json::array({{{"type", "HEADER"}, {"format", format}},
                                   {{"type", "BODY"}, {"text", "Merhaba {{1}}"}}});
    if (!stored_media.is_null()) t["header_media"] = stored_media;
    return t;
}

// Renders the dialog's HTML so assertions see the visible text, with entities such as &lt; turned
// back into characters and tags dropped.
QString plain(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// Reads each mapping row's tag in rows_map order.
QStringList row_labels(const TemplateModal& d) {
    QStringList out;
    for (const auto& e : d.rows_map) out << e.row->tag->text();
    return out;
}

// The texts of the plain labels in the mapping card (replaced ones are hidden until they are deleted).
QStringList mapping_notes(const TemplateModal& d) {
    QStringList out;
    for (QLabel* l : d.mapping_card->findChildren<QLabel*>())
        if (!qobject_cast<MappingRow*>(l->parentWidget()) && !l->isHidden()) out << l->text();
    return out;
}

// Each test gets the gateway page fixture, a file chooser that answers with chosen_file, and a
// scratch folder under LOCALAPPDATA for the files it writes.
class WaTemplateDialogTest : public testing_support::GatewayPageTest {
protected:
    // What the chooser returns; tests set it before clicking a file or change button.
    std::optional<QString> chosen_file;
    ui_kit::ChooserHook previous_chooser;
    fs::path dir;

    void SetUp() override {
        GatewayPageTest::SetUp();
        // The hook returned here is the one in force before, kept so TearDown can put it back.
        previous_chooser = ui_kit::set_chooser_hook([this](const ui_kit::ChooserRequest&) { return chosen_file; });
        dir = fs::path(std::getenv("LOCALAPPDATA")) / "template_files";
        fs::create_directories(dir);
    }
    void TearDown() override {
        ui_kit::set_chooser_hook(previous_chooser);
        GatewayPageTest::TearDown();
        // The folder is removed with an error code, so a failure to remove it does not throw
        // during teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // sync_step_ms is the page's countdown step; the CA file and loopback permission let header
    // media thumbnails download from the TLS loopback server that the thumbnail tests start.
    std::unique_ptr<WhatsAppPage> make_page(ModalDriver driver = {}, int sync_step_ms = 1000) {
        WhatsAppPageDeps deps = gateway_deps();
        deps.timing.sync_step_ms = sync_step_ms;
        deps.modal_driver = std::move(driver);
        deps.media_ca_file = ca_file;
        deps.media_allow_loopback = true;
        return std::make_unique<WhatsAppPage>(nullptr, deps);
    }

    // A page with a live key, connected.
    std::unique_ptr<WhatsAppPage> keyed_page(ModalDriver driver = {}, int sync_step_ms = 1000) {
        // The key is stored before the page is built, and the helper waits for conn_state "ok" so
        // callers start with a connected page.
        store::set_api_key(fakes::GATEWAY_LIVE_KEY);
        auto page = make_page(std::move(driver), sync_step_ms);
        EXPECT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
        return page;
    }

    void add_to_gateway(const std::vector<Json>& templates) {
        // Appends to the fake's "templates" list, beside the templates it already holds.
        gateway->edit_state([&](Json& state) {
            for (const Json& t : templates) state["templates"].push_back(t);
        });
    }

    static void wait_loaded(const TemplateModal& d) {
        // Both the list load and any detail fetch must end; on timeout the ASSERT ends only this
        // helper, with the failure recorded for the test.
        ASSERT_TRUE(wait_until([&] { return !d.loading() && !d.fetching(); }));
    }

    // Selects the listed template named `name`.
    static void pick(TemplateModal& d, const std::string& name) {
        // Row i of the list is taken to show visible[i]; a missing name records a failure while
        // the test goes on with the selection unchanged.
        for (std::size_t i = 0; i < d.visible.size(); ++i) {
            if (d.visible[i]["name"] == name) {
                d.list->selectRow(static_cast<int>(i));
                return;
            }
        }
        ADD_FAILURE() << "not listed: " << name;
    }

    std::string write_file(const std::string& name, std::uintmax_t size) {
        const fs::path path = dir / name;
        // One byte is written and the file then resized, giving exactly size bytes whose content
        // is not a real image, enough for size and extension checks.
        std::ofstream(path, std::ios::binary) << "x";
        fs::resize_file(path, size);
        return path.string();
    }
    std::string write_png(const std::string& name) {
        // A real 120 × 80 dark cyan PNG, so its thumbnail can be told apart by colour.
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const fs::path path = dir / name;
        image.save(QString::fromStdString(path.string()), "PNG");
        return path.string();
    }
};

// ---- mapping rows ----

TEST_F(WaTemplateDialogTest, RowsFollowThePlaceholdersAndButtonsAndSaveInRowOrder) {
    // Each case gives the row tags expected and how many sources each mapping part saves.
    struct Case {
        const char* name;
        Json components;
        QStringList labels;
        std::size_t header, body, buttons;
    };
    const Case cases[] = {
        {"gaps", Json::array({{{"type", "BODY"}, {"text", "{{1}} ve {{3}}"}}}), {"{{1}}", "{{2}}", "{{3}}"}, 0, 3, 0},
        {"buttons",
         Json::array({{{"type", "HEADER"}, {"format", "TEXT"}, {"text", "Selam {{1}}"}},
                      {{"type", "BODY"}, {"text", "Metin"}},
                      {{"type", "BUTTONS"},
                       {"buttons", Json::array({{{"type", "PHONE_NUMBER"}, {"text", "Ara"}, {"phone_number", "+90"}},
                                                {{"type", "URL"}, {"text", "Aç"}, {"url", "https://a.example/{{1}}"}},
                                                {{"type", "URL"}, {"text", "Sabit"}, {"url", "https://a.example/"}}})}}}),
         {"Başlık {{1}}", "Buton 2"},
         1,
         0,
         1},
        {"none", Json::array({{{"type", "BODY"}, {"text", "Sabit metin"}}}), {}, 0, 0, 0},
    };
    std::vector<Json> records;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Ids start at 20; the body from body_only is overwritten by the case's components.
        Json t = body_only(static_cast<std::int64_t>(20 + i), cases[i].name, "");
        t["components"] = cases[i].components;
        records.push_back(t);
    }
    // The page has no key, so the dialog lists these cached templates.
    store::save_templates(records);
    auto page = make_page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateModal d(*page);
        pick(d, c.name);
        // In "gaps" a missing {{2}} still gets a row up to the highest number; in "buttons" only
        // the URL with a placeholder gets a row, tagged by its 1-based position as "Buton 2",
        // while the phone button and the fixed URL get none.
        EXPECT_EQ(row_labels(d), c.labels);
        // The "no variables" note shows exactly when there are no rows.
        EXPECT_EQ(mapping_notes(d).contains("Bu şablonda değişken yok."), c.labels.isEmpty());
        ASSERT_TRUE(d.save());
        EXPECT_EQ(page->mapping["header"].size(), c.header);
        EXPECT_EQ(page->mapping["body"].size(), c.body);
        EXPECT_EQ(page->mapping["buttons"].size(), c.buttons);
        // A body source starts as column_fallback.
        for (const Json& src : page->mapping["body"]) EXPECT_EQ(src["kind"], "column_fallback");
        if (c.buttons) {
            // The URL button's 0-based position among all buttons, starting as an empty fixed text.
            EXPECT_EQ(page->mapping["buttons"][0]["index"], 1);
            EXPECT_EQ(page->mapping["buttons"][0]["source"], (Json{{"kind", "const"}, {"column", "telefon"}, {"text", ""}}));
        }
    }
}

TEST_F(WaTemplateDialogTest, DefaultSourcesTakeTheUsualColumnsByPositionElseTheFirstVariable) {
    const std::vector<std::string> fallback = {"telefon", "firma", "isim", "adres"};
    // The usual columns by position are firma, isim, adres, then kategori; a usual column that is
    // not offered falls back to the first offered one, so position 3 and any position past the
    // usual ones give "telefon".
    EXPECT_EQ(default_source(0, fallback)["column"], "firma");
    EXPECT_EQ(default_source(2, fallback)["column"], "adres");
    EXPECT_EQ(default_source(3, fallback)["column"], "telefon");  // "kategori" is not offered
    EXPECT_EQ(default_source(7, fallback)["column"], "telefon");
    // An empty offer still yields "firma" for position 0.
    EXPECT_EQ(default_source(0, {})["column"], "firma");
    EXPECT_EQ(default_source(1, {"tel"}), (Json{{"kind", "column_fallback"}, {"column", "tel"}, {"text", ""}}));
}

TEST_F(WaTemplateDialogTest, AKindShowsOnlyItsControlsAndTheValueKeepsAllThreeKeys) {
    MappingRow row("{{1}}", {"telefon", "firma"}, Json{{"kind", "const"}, {"text", "Merhaba"}}, {});
    row.show();
    // "const" shows only the text edit and hides the column combo.
    EXPECT_FALSE(row.column_combo->isVisible());
    EXPECT_TRUE(row.text_edit->isVisible());
    // The column is filled from the first offered column even though the source named none.
    EXPECT_EQ(row.value(), (Json{{"kind", "const"}, {"column", "telefon"}, {"text", "Merhaba"}}));
    int changes = 0;
    MappingRow other("{{2}}", {"telefon", "firma"}, Json{{"kind", "odd"}, {"column", "firma"}}, [&] { ++changes; });
    other.show();
    // An unknown kind is read as "column", keeping the named column.
    EXPECT_EQ(other.value(), (Json{{"kind", "column"}, {"column", "firma"}, {"text", ""}}));
    EXPECT_TRUE(other.column_combo->isVisible());
    EXPECT_FALSE(other.text_edit->isVisible());
    EXPECT_EQ(changes, 0);  // setting up reports nothing
    other.kind_combo->setCurrentIndex(2);
    other.text_edit->setText("yok");
    // The kind change and the text edit each report once, so the callback has run twice.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(other.text_edit->isVisible());
}

TEST_F(WaTemplateDialogTest, AnEmptyUrlRowReportsAMissingParameterUntilItIsFilled) {
    Json t = body_only(30, "linkli", "Merhaba {{1}}");
    t["components"].push_back({{"type", "BUTTONS"},
                               {"buttons", Json::array({{{"type", "URL"}, {"text", "Git"}, {"url", "https://x.example/{{1}}"}}})}});
    store::save_templates({t});
    auto page = make_page();
    TemplateModal d(*page);
    pick(d, "linkli");
    const QString html = d.bubble->text();
    // The empty URL parameter is flagged in the preview, while the body placeholder shows the
    // sample value for the firma column.
    EXPECT_TRUE(html.contains("Eksik şablon parametresi"));
    EXPECT_TRUE(plain(html).contains("Merhaba Örnek Firma")) << plain(html).toStdString();
    // The last row is the URL button's; filling it clears the flag and the button appears in the
    // preview under its title.
    d.rows_map.back().row->text_edit->setText("kampanya");
    EXPECT_FALSE(d.bubble->text().contains("Eksik şablon parametresi"));
    EXPECT_TRUE(plain(d.bubble->text()).contains("› Git"));
}

// ---- reopening ----

TEST_F(WaTemplateDialogTest, ReopeningRestoresRowsByPositionAndAnotherTemplateResetsThem) {
    store::save_templates({body_only(40, "bir", "{{1}} {{2}}"), body_only(41, "iki", "{{1}}")});
    auto page = make_page();
    {
        TemplateModal d(*page);
        pick(d, "bir");
        d.rows_map[0].row->kind_combo->setCurrentIndex(1);  // Sabit metin
        d.rows_map[0].row->text_edit->setText("Sayın");
        ASSERT_TRUE(d.save());
    }
    // The stored template gains a placeholder: the stored row comes back, the new ones get defaults.
    store::save_templates({body_only(40, "bir", "{{1}} {{2}} {{3}}")});
    TemplateModal d(*page);
    // The stored template now has three placeholders, so one saved row comes back and two new rows
    // are added.
    ASSERT_EQ(d.rows_map.size(), 3u);
    const Json sayin = {{"kind", "const"}, {"column", "firma"}, {"text", "Sayın"}};
    EXPECT_EQ(d.rows_map[0].row->value(), sayin);
    // New positions get defaults by position: isim, then adres.
    EXPECT_EQ(d.rows_map[1].row->value()["column"], "isim");
    EXPECT_EQ(d.rows_map[2].row->value()["column"], "adres");
    pick(d, "iki");
    ASSERT_EQ(d.rows_map.size(), 1u);
    // Another template starts from defaults rather than the saved rows.
    EXPECT_EQ(d.rows_map[0].row->value(), default_source(0, d.columns));
    pick(d, "bir");
    // Picking the saved template again brings its stored row back.
    EXPECT_EQ(d.rows_map[0].row->value(), sayin);
    // A search that keeps the row listed keeps what the rows hold.
    d.rows_map[1].row->text_edit->setText("dostum");
    // The search is trimmed and matched without regard to case, "BİR" finding "bir"; since "bir"
    // stays listed in both searches, its typed rows survive.
    d.search_edit->setText(" BİR");
    d.search_edit->setText("bi");
    EXPECT_EQ(d.rows_map[1].row->text_edit->text(), "dostum");
}

// ---- header media ----

TEST_F(WaTemplateDialogTest, StoredMediaIsAutomaticUntilAFileReplacesItAndComesBackOnDefault) {
    const Json stored = {{"url", "https://cdn.example/kapak.png"}, {"format", "IMAGE"}, {"file_size", 2048},
                         {"mime_type", "image/png"}};
    store::save_templates({image_template(50, "gorsel", stored), image_template(51, "video", nullptr, "VIDEO")});
    auto page = make_page();
    TemplateModal d(*page);
    // The dialog is shown so the isVisible checks reflect what a user would see.
    d.show();
    pick(d, "gorsel");
    EXPECT_TRUE(d.media_card->isVisible());
    // Stored media counts as automatic: its name is the URL's last segment, 2048 bytes read as
    // "2.0 KB", and the source controls stay hidden.
    EXPECT_EQ(d.media_badge->text(), "Quorvane'den otomatik");
    EXPECT_EQ(d.media_name->text(), "kapak.png");
    EXPECT_EQ(d.media_facts->text(), "2.0 KB · image/png");
    EXPECT_FALSE(d.source_seg->isVisible());
    EXPECT_FALSE(d.file_row->isVisible());
    EXPECT_FALSE(d.link_edit->isVisible());
    EXPECT_FALSE(d.default_btn->isVisible());
    // The preview stands in for the image with its format and file name in brackets.
    EXPECT_TRUE(plain(d.bubble->text()).startsWith("[IMAGE: kapak.png]"));

    chosen_file = QString::fromStdString(write_png("kendi.png"));
    // A chosen file replaces the stored media and shows the default button, which restores the
    // stored URL as the link.
    d.change_btn->click();
    EXPECT_EQ(d.media_badge->text(), "Özel dosya");
    EXPECT_EQ(d.media_name->text(), "kendi.png");
    EXPECT_TRUE(d.default_btn->isVisible());
    d.default_btn->click();
    EXPECT_EQ(d.media_badge->text(), "Quorvane'den otomatik");
    EXPECT_EQ(d.media["link"], "https://cdn.example/kapak.png");

    // A template of another kind starts from empty media and asks for a file or link.
    pick(d, "video");
    // Media then holds only the kind, and the rules for that kind are shown.
    EXPECT_EQ(d.media, (Json{{"kind", "video"}}));
    EXPECT_TRUE(d.media_warning->isVisible());
    EXPECT_TRUE(d.source_seg->isVisible());
    EXPECT_EQ(d.kind_label->text(), "Tür: VIDEO");
    EXPECT_TRUE(d.rules_label->text().contains("MP4 / 3GP ≤ 16 MB"));
}

TEST_F(WaTemplateDialogTest, TheSameFileKeepsItsUploadIdsThroughPickingAndSaving) {
    store::save_templates({image_template(60, "gorsel")});
    const std::string png = write_png("afis.png");
    // One upload id entry, keyed "1001" with a far expiry, is attached to the page's header media
    // before the dialog opens.
    const Json ids = {{"1001", {{"id", "m-1"}, {"expires_at", "2099-01-01 00:00:00"}}}};
    auto page = make_page();
    page->template_ = image_template(60, "gorsel");
    page->header_media = {{"kind", "image"}, {"path", png}, {"filename", "afis.png"}, {"ids", ids}};
    {
        TemplateModal d(*page);
        EXPECT_EQ(d.media_badge->text(), "Özel dosya");
        chosen_file = QString::fromStdString(png);
        // Choosing the same path again keeps the ids in the dialog and through saving.
        d.file_btn->click();
        EXPECT_EQ(d.media["ids"], ids);
        ASSERT_TRUE(d.save());
    }
    EXPECT_EQ(page->header_media["ids"], ids);
    EXPECT_EQ(page->header_media["path"], png);
    // Another file drops them.
    const std::string other = write_png("yeni.png");
    {
        TemplateModal d(*page);
        chosen_file = QString::fromStdString(other);
        d.file_btn->click();
        // A different path drops them in the dialog, and the saved media holds an empty ids
        // object.
        EXPECT_FALSE(d.media.contains("ids"));
        ASSERT_TRUE(d.save());
    }
    EXPECT_EQ(page->header_media, (Json{{"kind", "image"}, {"path", other}, {"filename", "yeni.png"}, {"ids", Json::object()}}));
}

TEST_F(WaTemplateDialogTest, FilesAndLinksAreCheckedBeforeTheyReachTheHeaderMedia) {
    store::save_templates({image_template(70, "gorsel"), image_template(71, "belge", nullptr, "DOCUMENT")});
    auto page = make_page();
    struct FileCase {
        std::string file;
        const char* warning;
    };
    // One byte over 5242880 is too large; a GIF is an unsupported type; a file that does not exist
    // is reported as an unsupported type too.
    const FileCase files[] = {
        {write_file("buyuk.jpg", 5242881), "Dosya boyutu sınırı aşıyor."},
        {write_file("hareketli.gif", 10), "Bu dosya türü şablon başlığında desteklenmiyor."},
        {(dir / "yok.png").string(), "Bu dosya türü şablon başlığında desteklenmiyor."},
    };
    TemplateModal d(*page);
    pick(d, "gorsel");
    for (const FileCase& f : files) {
        SCOPED_TRACE(f.file);
        boxes.clear();
        chosen_file = QString::fromStdString(f.file);
        d.file_btn->click();
        // Each rejection shows exactly one message and leaves the media without a path.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, f.warning);
        EXPECT_FALSE(d.media.contains("path"));
    }
    // The limit itself passes.
    chosen_file = QString::fromStdString(write_file("tam.jpg", 5242880));
    d.file_btn->click();
    EXPECT_EQ(d.media["filename"], "tam.jpg");

    struct LinkCase {
        const char* link;
        bool ok;
    };
    // Only https passes, in any letter case; surrounding spaces are trimmed, the link's case is
    // kept, and the file name is the path's last segment without the query.
    for (const LinkCase& l : {LinkCase{"http://x.example/a.pdf", false}, LinkCase{"ftp://x.example/a.pdf", false},
                              LinkCase{"  HTTPS://x.example/dosya/a.pdf?sig=1  ", true}}) {
        SCOPED_TRACE(l.link);
        TemplateModal link_dialog(*page);
        pick(link_dialog, "belge");
        link_dialog.source_seg->set_current("link", true);
        link_dialog.link_edit->setText(l.link);
        boxes.clear();
        // save is what checks the link; a bad one shows a single message and save returns false.
        EXPECT_EQ(link_dialog.save(), l.ok);
        if (!l.ok) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Bağlantı https:// ile başlamalı.");
            continue;
        }
        EXPECT_EQ(page->header_media,
                  (Json{{"kind", "document"}, {"link", "HTTPS://x.example/dosya/a.pdf?sig=1"}, {"filename", "a.pdf"}}));
    }
}

TEST_F(WaTemplateDialogTest, TheThumbnailComesFromTheFileTheCacheOrADownload) {
    fakes::CertificatePair cert = authority.issue("IP:127.0.0.1");
    fakes::LoopbackServer server(cert.cert_pem, cert.key_pem);
    const std::string png = write_png("sunucu.png");
    std::string bytes;
    {
        std::ifstream in(png, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The server answers with the PNG's bytes and counts each request in hits.
    int hits = 0;
    server.server().Get("/kapak.png", [&](const httplib::Request&, httplib::Response& r) {
        ++hits;
        r.set_content(bytes, "image/png");
    });
    server.start();
    const std::string url = server.url("/kapak.png");
    store::save_templates({image_template(80, "gorsel", Json{{"url", url}, {"format", "IMAGE"}})});
    auto page = make_page();
    // A loaded picture is scaled to 70 × 70; the placeholder icon has another size.
    auto is_picture = [](const QLabel* l) { return l->pixmap().deviceIndependentSize().toSize() == QSize(70, 70); };
    {
        TemplateModal d(*page);
        pick(d, "gorsel");
        EXPECT_FALSE(is_picture(d.thumb));  // the photo icon while the download runs
        ASSERT_TRUE(wait_until([&] { return is_picture(d.thumb); }));
        // The first dialog downloads once; the second reads the media cache and makes no request.
        EXPECT_EQ(hits, 1);
    }
    TemplateModal d(*page);
    pick(d, "gorsel");
    EXPECT_TRUE(is_picture(d.thumb));  // from the cache at once
    EXPECT_EQ(hits, 1);
}

TEST_F(WaTemplateDialogTest, ALateDownloadDoesNotCoverANewerChoice) {
    fakes::CertificatePair cert = authority.issue("IP:127.0.0.1");
    fakes::LoopbackServer server(cert.cert_pem, cert.key_pem);
    QImage red(90, 90, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save(QString::fromStdString((dir / "red.png").string()), "PNG");
    std::string bytes;
    {
        std::ifstream in(dir / "red.png", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The handler blocks on released until go.set_value(), so the download stays open while a file
    // is chosen.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<bool> asked{false};
    // released is captured by value, so the server thread waits on its own copy of the shared
    // future.
    server.server().Get("/yavas.png", [&, released](const httplib::Request&, httplib::Response& r) {
        asked = true;
        released.wait();
        r.set_content(bytes, "image/png");
    });
    server.start();
    store::save_templates({image_template(85, "gorsel", Json{{"url", server.url("/yavas.png")}, {"format", "IMAGE"}})});
    auto page = make_page();
    TemplateModal d(*page);
    pick(d, "gorsel");
    // Waiting for the request makes sure the download has started before the file is chosen.
    ASSERT_TRUE(wait_until([&] { return asked.load(); }));
    chosen_file = QString::fromStdString(write_png("kendi.png"));  // dark cyan
    d.change_btn->click();
    auto centre = [&] { return d.thumb->pixmap().toImage().pixelColor(d.thumb->pixmap().rect().center()); };
    EXPECT_EQ(centre(), QColor(Qt::darkCyan));
    go.set_value();
    // The cache file appearing shows the late download finished; draining events lets its result
    // reach the dialog before the last check, which still sees the chosen file's colour.
    ASSERT_TRUE(wait_until([&] { return fs::exists(media_cache_path(server.url("/yavas.png"))); }));
    test::drain_events();
    EXPECT_EQ(centre(), QColor(Qt::darkCyan));
}

TEST_F(WaTemplateDialogTest, WithoutTheClientLibraryNothingIsParsedAndNoFileIsTaken) {
    store::save_templates({image_template(86, "gorsel")});
    WhatsAppPageDeps deps;
    // A null table stands for the client library being absent.
    deps.table = [] { return static_cast<const client::Table*>(nullptr); };
    deps.timing.credit_ms = 3600000;
    WhatsAppPage page(nullptr, deps);
    page.template_ = image_template(86, "gorsel");
    TemplateModal d(page);
    pick(d, "gorsel");
    // Without it the template is not parsed: info stays null and the preview says no template is
    // chosen.
    EXPECT_TRUE(d.info.is_null());
    EXPECT_EQ(plain(d.bubble->text()), "Şablon seçilmedi");
    chosen_file = QString::fromStdString(write_png("afis.png"));
    d.file_btn->click();
    EXPECT_FALSE(d.media.contains("path"));
    ASSERT_FALSE(boxes.empty());
    // The file is refused with the unsupported-type message even though it is a valid PNG.
    EXPECT_EQ(boxes.back().text, "Bu dosya türü şablon başlığında desteklenmiyor.");
}

// ---- the list ----

TEST_F(WaTemplateDialogTest, TheStatusFilterGoesToTheGatewayAndTheFirstNumbersWabaFiltersTheList) {
    // The fake already holds "welcome" and "promo" besides these three.
    add_to_gateway({body_only(90, "baska_waba", "x", {{"waba_id", 777}}), body_only(91, "wabasiz", "x"),
                    body_only(92, "bekleyen", "x", {{"status", "PENDING"}})});
    auto page = keyed_page();
    TemplateModal d(*page);
    wait_loaded(d);
    auto names = [&] {
        QStringList out;
        for (const Json& t : d.visible) out << QString::fromStdString(t["name"].get<std::string>());
        return out;
    };
    // Under the default approved filter "baska_waba" is hidden by its other waba_id while
    // "wabasiz", which has none, stays; the hint counts the three approved templates returned
    // before that filter.
    EXPECT_EQ(names(), (QStringList{"welcome", "wabasiz"}));
    EXPECT_EQ(d.hint_label->text(),
              "3 şablon  ·  Yeni şablonlar Quorvane panelinden oluşturulur ve Meta onayı gerekir.");
    // "Tümü" drops the status filter, so that request carries no status.
    d.status_combo->setCurrentIndex(1);  // Tümü
    wait_loaded(d);
    EXPECT_EQ(names(), (QStringList{"welcome", "promo", "wabasiz", "bekleyen"}));
    // Status cells show Turkish names, and the name cell's tooltip joins name and category.
    EXPECT_EQ(d.list->item(1, 2)->text(), "Reddedildi");
    EXPECT_EQ(d.list->item(3, 2)->text(), "Beklemede");
    EXPECT_EQ(d.list->item(0, 0)->toolTip(), "welcome · MARKETING");
    std::vector<std::string> statuses;
    for (const auto& r : gateway->requests()) {
        if (r.path != "/wa/templates") continue;
        // "-" marks a request without a status parameter.
        std::string status = "-";
        for (const auto& [k, v] : r.params())
            if (k == "status") status = v;
        statuses.push_back(status);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"APPROVED", "-"}));
    // The list went into the cache.
    EXPECT_EQ(store::cached_templates().size(), 5u);
}

TEST_F(WaTemplateDialogTest, AFailedListKeepsTheRowsAndSaysWhy) {
    auto page = keyed_page();
    TemplateModal d(*page);
    wait_loaded(d);
    ASSERT_EQ(d.visible.size(), 1u);
    // A scripted 401 with invalid_api_key answers the next list request.
    gateway->script("GET", "/templates",
                    fakes::CannedReply{401, R"({"ok": false, "error": {"code": "invalid_api_key"}})"});
    d.refresh_btn->click();
    // The refresh button stays disabled while the list is being fetched.
    EXPECT_FALSE(d.refresh_btn->isEnabled());
    wait_loaded(d);
    EXPECT_TRUE(d.refresh_btn->isEnabled());
    // The earlier row stays listed and the hint gives the error's message.
    EXPECT_EQ(d.visible.size(), 1u);
    EXPECT_EQ(d.list->rowCount(), 1);
    EXPECT_EQ(d.hint_label->text(), "API anahtarı geçersiz veya iptal edilmiş");
}

TEST_F(WaTemplateDialogTest, WithoutAKeyTheCacheShowsAndNothingIsAsked) {
    store::save_templates({body_only(12, "onbellek", "x")});
    auto page = make_page();
    TemplateModal d(*page);
    // Draining events lets the dialog's startup work run; with no key nothing is sent.
    test::drain_events();
    EXPECT_EQ(d.hint_label->text(), "API anahtarı girilmedi — kayıtlı şablon önbelleği gösteriliyor.");
    ASSERT_EQ(d.visible.size(), 1u);
    pick(d, "onbellek");
    // Sync without a key starts no fetch and sends no request.
    d.sync_btn->click();
    test::drain_events();
    EXPECT_FALSE(d.fetching());
    EXPECT_EQ(gateway->request_count(), 0u);
}

TEST_F(WaTemplateDialogTest, PickingFetchesTheDetailAndShowsItsComponents) {
    // The list gives the template without components; the detail has them.
    add_to_gateway({body_only(93, "ayrintili", "Selam {{1}} {{2}}")});
    // The scripted list reply lacks components, so the rows can only come from the detail request.
    gateway->script("GET", "/templates",
                    fakes::CannedReply{200, R"({"ok": true, "templates": [{"id": 93, "name": "ayrintili",
                    "language": "tr", "status": "APPROVED"}], "has_more": false})"});
    auto page = keyed_page();
    TemplateModal d(*page);
    wait_loaded(d);
    pick(d, "ayrintili");
    // Picking starts the detail fetch, which wait_loaded waits for.
    wait_loaded(d);
    EXPECT_EQ(row_labels(d), (QStringList{"{{1}}", "{{2}}"}));
    EXPECT_EQ(d.raw_label->text(), "Selam {{1}} {{2}}");
}

TEST_F(WaTemplateDialogTest, ADetailThatArrivesAfterAnotherPickIsDropped) {
    add_to_gateway({body_only(93, "ayrintili", "Selam {{1}} {{2}}")});
    gateway->script("GET", "/templates",
                    fakes::CannedReply{200, R"({"ok": true, "templates": [{"id": 93, "name": "ayrintili",
                    "language": "tr", "status": "APPROVED"}, {"id": "w-12", "name": "welcome", "language": "tr",
                    "status": "APPROVED", "components": [{"type": "BODY", "text": "Merhaba {{1}}"}]}],
                    "has_more": false})"});
    // An id that is not all digits fetches no detail, so only the late one can arrive.
    auto page = keyed_page();
    TemplateModal d(*page);
    wait_loaded(d);
    // The detail request for 93 is held at the fake until release.
    gateway->hold("GET", "/templates/93");
    pick(d, "ayrintili");
    // The hold is reached before the second pick, so the detail really arrives after it.
    gateway->wait_until_held(1);
    pick(d, "welcome");
    gateway->release();
    wait_loaded(d);
    // The late detail changes neither the current template nor its rows.
    EXPECT_EQ(d.current["name"], "welcome");
    EXPECT_EQ(row_labels(d), QStringList{"{{1}}"});
}

// ---- sync ----

TEST_F(WaTemplateDialogTest, ARateLimitedSyncCountsDownWholeSecondsThenComesBack) {
    // A retry_after of 12.7 counts down whole seconds from 12.
    gateway->script("POST", "/templates/sync",
                    fakes::CannedReply{429, R"({"ok": false, "error": {"code": "sync_rate_limited", "retry_after": 12.7}})"});
    // A step long enough that the test drives each second itself.
    auto page = keyed_page({}, 3600000);
    TemplateModal d(*page);
    wait_loaded(d);
    d.sync_btn->click();
    // The label changes once the rate-limit reply has been handled.
    ASSERT_TRUE(wait_until([&] { return d.sync_btn->text() != "Meta'dan Senkronla"; }));
    QStringList seen{d.sync_btn->text()};
    // Each countdown call takes one second off, and the button stays disabled while seconds
    // remain.
    while (d.sync_left > 0) {
        EXPECT_FALSE(d.sync_btn->isEnabled());
        d.countdown();
        seen << d.sync_btn->text();
    }
    QStringList expected;
    for (int n = 12; n >= 1; --n) expected << QString("Tekrar: %1 sn").arg(n);
    EXPECT_EQ(seen, expected);
    // One more call at zero re-enables the button and restores its label.
    d.countdown();
    EXPECT_TRUE(d.sync_btn->isEnabled());
    EXPECT_EQ(d.sync_btn->text(), "Meta'dan Senkronla");
}

TEST_F(WaTemplateDialogTest, TheCountdownRunsOnThePageStepAndASuccessfulSyncSaysHowManyChanged) {
    // Scripted replies are used in order: the first sync is refused, the second succeeds.
    gateway->script("POST", "/templates/sync", fakes::CannedReply{429, R"({"ok": false})"});
    gateway->script("POST", "/templates/sync", fakes::CannedReply{200, R"({"ok": true, "templates_changed": 3})"});
    // A 1 ms step lets the sixty steps run quickly on the page's own timer.
    auto page = keyed_page({}, 1);
    TemplateModal d(*page);
    d.show();
    wait_loaded(d);
    d.sync_btn->click();
    // No retry_after: sixty steps.
    ASSERT_TRUE(wait_until([&] { return d.sync_btn->text() == "Tekrar: 60 sn" || d.sync_left < 60; }));
    ASSERT_TRUE(wait_until([&] { return d.sync_btn->isEnabled(); }));
    EXPECT_EQ(d.sync_btn->text(), "Meta'dan Senkronla");
    d.sync_btn->click();
    ASSERT_TRUE(wait_until([&] { return !d.findChildren<ui_kit::ToastBar*>().isEmpty(); }));
    // The toast reports templates_changed.
    EXPECT_EQ(d.findChildren<ui_kit::ToastBar*>().front()->text_label->text(), "Senkron tamamlandı (3)");
    const auto requests = gateway->requests();
    const auto sync = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.path == "/wa/templates/sync"; });
    ASSERT_NE(sync, requests.rend());
    // The sync request names only the phone number id.
    EXPECT_EQ(sync->json(), (Json{{"phone_number_id", "1001"}}));
    wait_loaded(d);
}

// ---- escaping and saving ----

TEST_F(WaTemplateDialogTest, OutsideValuesShowLiterallyInTheDetailAndPreview) {
    store::save_templates({body_only(95, "<b>x</b>", "Fiyat {{1}} & <i>indirim</i>",
                                     {{"status", "REJECTED"}, {"rejected_reason", "<img src=x>"},
                                      {"quality_score", {{"score", "<u>GREEN</u>"}}}})});
    auto page = make_page();
    TemplateModal d(*page);
    // "Tümü" is needed for a REJECTED template to be listed.
    d.status_combo->setCurrentIndex(1);
    pick(d, "<b>x</b>");
    // Name, quality score and rejection reason are escaped into the detail's HTML, so they show
    // exactly as given.
    EXPECT_EQ(d.detail_label->text(),
              "<b>&lt;b&gt;x&lt;/b&gt;</b>  ·  tr  ·  MARKETING  ·  REJECTED  ·  Kalite: &lt;u&gt;GREEN&lt;/u&gt;"
              "<br>Ret nedeni: &lt;img src=x&gt;");
    EXPECT_EQ(plain(d.detail_label->text()),
              "<b>x</b> · tr · MARKETING · REJECTED · Kalite: <u>GREEN</u>\nRet nedeni: <img src=x>");
    d.rows_map[0].row->kind_combo->setCurrentIndex(1);
    d.rows_map[0].row->text_edit->setText("<script>1</script>");
    // A const value typed into a row reaches the preview as literal text too.
    EXPECT_TRUE(plain(d.bubble->text()).startsWith("Fiyat <script>1</script> & <i>indirim</i>"));
}

TEST_F(WaTemplateDialogTest, SavingFreeTextTrimsItDropsTheMediaAndKeepsTheTemplate) {
    auto page = make_page();
    page->template_ = image_template(60, "gorsel");
    page->mapping = {{"header", Json::array()}, {"body", Json::array({default_source(0, {})})}, {"buttons", Json::array()}};
    page->header_media = {{"kind", "image"}, {"link", "https://x.example/a.png"}};
    const Json tpl = page->template_;
    const Json mapping = page->mapping;
    TemplateModal d(*page);
    // Free-text mode shows the text card and hides the mapping card.
    d.mode_seg->set_current("freeform", true);
    EXPECT_TRUE(d.text_card->isVisibleTo(&d));
    EXPECT_FALSE(d.mapping_card->isVisibleTo(&d));
    // The text starts from a greeting holding the {firma} placeholder.
    EXPECT_EQ(d.text_edit->toPlainText(), "Merhaba {firma},\n\n");
    d.text_edit->setPlainText("   ");
    // Text of only spaces is refused with one message, and the page's mode stays "template".
    EXPECT_FALSE(d.save());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Mesaj boş olamaz.");
    EXPECT_EQ(page->mode, "template");
    d.text_edit->setPlainText("  Selam {firma}\n ");
    // The preview trims the text and fills {firma} with the sample value.
    EXPECT_EQ(plain(d.bubble->text()), "Selam Örnek Firma");
    ASSERT_TRUE(d.save());
    EXPECT_EQ(page->mode, "freeform");
    EXPECT_EQ(page->freeform_text, "Selam {firma}");
    // Saving free text clears the header media but leaves template and mapping as they were, and
    // the selection record stores the new mode.
    EXPECT_TRUE(page->header_media.is_null());
    EXPECT_EQ(page->template_, tpl);
    EXPECT_EQ(page->mapping, mapping);
    EXPECT_EQ(store::get_json(store::K_SELECTION)["mode"], "freeform");
}

TEST_F(WaTemplateDialogTest, OnlyANonApprovedStatusAsksBeforeSaving) {
    Json no_status = body_only(97, "durumsuz", "x");
    no_status.erase("status");
    store::save_templates({body_only(96, "bekleyen", "x", {{"status", "PENDING"}}), no_status});
    auto page = make_page();
    TemplateModal d(*page);
    d.status_combo->setCurrentIndex(1);
    // Saving without a pick is refused.
    EXPECT_FALSE(d.save());
    EXPECT_EQ(boxes.back().text, "Bir şablon seçin.");
    pick(d, "bekleyen");
    boxes.clear();
    box_answer = false;
    // A PENDING template asks first; declining leaves the page's template unset.
    EXPECT_FALSE(d.save());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "confirm");
    EXPECT_EQ(boxes[0].text, "Bu şablon onaylı değil; gönderim reddedilir. Yine de seçilsin mi?");
    EXPECT_TRUE(page->template_.is_null());
    box_answer = true;
    EXPECT_TRUE(d.save());
    EXPECT_EQ(page->template_["name"], "bekleyen");
    TemplateModal again(*page);
    again.status_combo->setCurrentIndex(1);
    pick(again, "durumsuz");
    boxes.clear();
    // A template with no status at all saves without asking.
    EXPECT_TRUE(again.save());
    EXPECT_TRUE(boxes.empty());
    // The selection record holds every key, absent ones as null.
    const Json tpl = store::get_json(store::K_SELECTION)["template"];
    EXPECT_EQ(tpl["name"], "durumsuz");
    EXPECT_TRUE(tpl["status"].is_null());
    EXPECT_TRUE(tpl.contains("meta_template_id"));
}

TEST_F(WaTemplateDialogTest, SavingThroughThePageNamesTheTemplateAndPreparesAgain) {
    // Three rows are seeded and the selection points at them, so the page prepares three rows on
    // start.
    const std::int64_t list = fixture::seed_list(3);
    store::put_json(store::K_SELECTION, Json{{"source", {{"type", "imported"}, {"id", list}, {"name", "Liste"}}}});
    int runs = 0;
    bool save = true;
    // The modal driver runs in place of the dialog's own loop: it picks "welcome", then saves or
    // closes, and returns the dialog's result.
    auto page = keyed_page([&](Modal& modal) {
        auto& d = dynamic_cast<TemplateModal&>(modal);
        ++runs;
        wait_loaded(d);
        pick(d, "welcome");
        if (save) d.save();
        else d.reject();
        return d.result();
    });
    // Preparation finishes before the button is clicked, so the later generation check sees a new
    // run.
    ASSERT_TRUE(wait_until([&] { return page->prepared.size() == 3 && page->summary.is_object(); }));
    const std::uint64_t generation = page->prep_generation;
    page->template_btn->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(page->sum_template->text(), "Şablon: welcome (tr)");
    // Saving raised prep_generation, so the rows are prepared again.
    EXPECT_GT(page->prep_generation, generation);
    // The rows' variables are offered, and the first body placeholder maps to the company.
    EXPECT_EQ(page->mapping["body"], Json::array({{{"kind", "column_fallback"}, {"column", "firma"}, {"text", ""}}}));
    ASSERT_TRUE(wait_until([&] { return page->prepared.size() == 3 && page->summary.is_object(); }));
    // 12 is welcome's id in the fake's data.
    EXPECT_EQ(store::get_json(store::K_SELECTION)["template"]["id"], 12);
    // "Kapat" writes nothing.
    save = false;
    page->template_ = nullptr;
    page->template_btn->click();
    // Closing with reject leaves the page's template null.
    EXPECT_TRUE(page->template_.is_null());
}

}  // namespace
}  // namespace qv::whatsapp_page
