/*
 * Tests for the e-mail editor modal, each run against a fresh database with the message and input
 * hooks replaced, so no real dialog ever blocks. The fixture records every message or question
 * request in `boxes`, answers yes to every confirmation, and answers every name question with
 * `typed`. The save callback given to the modal appends what it hands over to `saved`. Each test
 * drives the modal's widgets and public methods directly, then checks the widgets, the recorded
 * requests, the saved results and the stored templates.
 */
#include "app_qt/dialogs/email_editor.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "app/db_manager/campaigns.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "support/temp_dir.h"

namespace qv::email_editor {
namespace {

namespace db = qv::db_manager;

// One call of the editor's save callback: the subject, body and attachment paths it received, in
// that order.
struct Saved {
    QString subject;
    QString body;
    std::vector<std::string> attachments;
};

class MessageEditorTest : public testing::Test {
protected:
    test::TempDir dir;
    std::vector<Saved> saved;
    std::vector<ui_kit::MessageRequest> boxes;
    std::optional<QString> typed;  // the answer of the next name question
    // The hooks that were installed before SetUp; TearDown puts both back so later tests see the
    // original behaviour.
    ui_kit::MessageHook previous;
    ui_kit::InputHook previous_input;

    void SetUp() override {
        ui_kit::init_bridge();
        db::init_db(true);
        // Every message box is recorded and answered true, so confirmations such as a template
        // delete go ahead without user input.
        previous = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return true;
        });
        // Input questions are recorded in the same list; returning `typed` lets a test answer with
        // a name, a blank string, or nullopt, which the editor treats as a cancel.
        previous_input = ui_kit::set_input_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return typed;
        });
    }
    void TearDown() override {
        ui_kit::set_message_hook(previous);
        ui_kit::set_input_hook(previous_input);
    }

    // Builds the modal with no parent. The callback captures `this`, so the returned modal must
    // not outlive the fixture.
    std::unique_ptr<EmailEditorModal> make(EditorStart start = {}) {
        return std::make_unique<EmailEditorModal>(
            nullptr, std::move(start), [this](const QString& s, const QString& b, const std::vector<std::string>& a) {
                saved.push_back({s, b, a});
            });
    }

    // Writes a file of exactly `bytes` bytes of 'x' into the temp dir and returns its path, so
    // size-limit cases can hit the limit to the byte.
    std::string file_of(const std::string& name, std::size_t bytes) {
        const auto path = dir.path() / name;
        std::ofstream out(path, std::ios::binary);
        out << std::string(bytes, 'x');
        return path.string();
    }
};

TEST_F(MessageEditorTest, SessionRecordsOfferTheirKeysAfterEmail) {
    // A session with one business row, inserted by raw SQL so every column that feeds a recipient
    // record has a value.
    const std::int64_t sid = db::create_session("Oturum", 0, Json::array(), Json::array(), Json::array());
    SQLite::Database conn = db::get_connection();
    db::execute(conn,
                "INSERT INTO businesses (session_id, title, email, address, phone, website, rating, reviews_count, "
                "category, google_maps_link, place_id, latitude, longitude, raw_data) "
                "VALUES (?, 'Ada', 'a@ada.com', 'Adres', '1', 'ada.com', 4.5, 3, 'Kafe', 'l', 'p', 1.0, 2.0, '{}')",
                {sid});
    const std::vector<Json> records = db::get_email_recipients(sid);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> keys;
    // The expected list puts email first and the remaining keys in alphabetical order; it does not
    // follow the column order of the insert.
    for (const Variable& v : variables_of(records)) keys.push_back(v.key);
    const std::vector<std::string> expected = {"email",     "adres",    "firma",    "google_maps_link",
                                               "kategori",  "latitude", "longitude", "place_id",
                                               "puan",      "telefon",  "website",  "yorum"};
    EXPECT_EQ(keys, expected);
    // The first variable, email, is the one flagged as fixed.
    EXPECT_TRUE(variables_of(records)[0].fixed);
    // Index 3 is google_maps_link, and its label is expected with the underscores turned into
    // spaces and each word capitalised.
    EXPECT_EQ(variables_of(records)[3].label, "Google Maps Link");

    // With no list the five defaults and the note.
    std::vector<std::string> empty_keys;
    for (const Variable& v : variables_of({})) empty_keys.push_back(v.key);
    EXPECT_EQ(empty_keys, (std::vector<std::string>{"email", "firma", "isim", "adres", "telefon"}));
}

TEST_F(MessageEditorTest, ChipInsertsAtTheBodyCursorOnlyAndPreviewIsTrimmed) {
    std::vector<Json> contacts = {{{"title", "Deniz Ltd"}, {"email", "d@deniz.com"}}};
    // EditorStart is filled in order: contacts, subject, body, attachments. The body opens with
    // blank lines and spaces so the test can show that only the preview is trimmed.
    auto d = make({contacts, "Teklif {firma}", "\n\n  Merhaba son", {}});
    EXPECT_EQ(d->subject_preview->text(), "Teklif Deniz Ltd");
    EXPECT_EQ(d->body_preview->toPlainText(), "Merhaba son");
    EXPECT_EQ(d->sample_label->text(), "Önizleme örnek kişi: Deniz Ltd");

    // The cursor is placed just before "son", and then focus moves to the subject field. This
    // checks that a chip still inserts into the body at the body's own cursor, not into the
    // focused field.
    QTextCursor cursor = d->body_edit->textCursor();
    cursor.setPosition(d->body_edit->toPlainText().indexOf("son"));
    d->body_edit->setTextCursor(cursor);
    d->subject_edit->setFocus();
    ASSERT_GE(d->chips.size(), 2u);
    EXPECT_EQ(d->chips[1]->text(), "{firma}");
    d->chips[1]->click();
    // The untrimmed body gets the placeholder at the cursor, and the subject is left unchanged.
    EXPECT_EQ(d->body_edit->toPlainText(), "\n\n  Merhaba {firma}son");
    EXPECT_EQ(d->subject_edit->text(), "Teklif {firma}");
    // The preview substitutes the first contact's title for the new placeholder and drops the
    // leading whitespace.
    EXPECT_EQ(d->body_preview->toPlainText(), "Merhaba Deniz Ltdson");
}

TEST_F(MessageEditorTest, AttachmentsUpToTheLimitExactly) {
    auto d = make();
    // The three sizes are chosen so that big plus ten is exactly MAX_ATTACHMENT_BYTES, and adding
    // the one-byte file goes one byte over.
    const std::string big = file_of("a.pdf", MAX_ATTACHMENT_BYTES - 10);
    const std::string ten = file_of("b.txt", 10);
    const std::string one = file_of("c.txt", 1);
    EXPECT_TRUE(d->add_attachment_path(QString::fromStdString(big)));
    EXPECT_TRUE(d->add_attachment_path(QString::fromStdString(ten)));
    EXPECT_TRUE(boxes.empty());
    // At exactly the limit, both files are accepted with no warning, and the total shows as
    // 20.0MB.
    EXPECT_EQ(d->attach_info->text(), "2 dosya (20.0MB)");
    // One byte over the limit: the add is refused, a single warning is shown, and the list keeps
    // its two entries.
    EXPECT_FALSE(d->add_attachment_path(QString::fromStdString(one)));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Toplam ek dosya boyutu 20MB'ı aşamaz.");
    EXPECT_EQ(d->attachments().size(), 2u);

    // A file gone meanwhile counts as nothing.
    std::filesystem::remove(big);
    // With big deleted from disk, only 10 + 1 bytes are counted, so the third file fits even
    // though big's path is still listed. The total rounds to 0.0MB.
    EXPECT_TRUE(d->add_attachment_path(QString::fromStdString(one)));
    EXPECT_EQ(d->attach_info->text(), "3 dosya (0.0MB)");
    // Removing index 0 drops the missing file, and the other two paths keep their order.
    d->remove_attachment(0);
    EXPECT_EQ(d->attachments(), (std::vector<std::string>{ten, one}));
    d->clear_attachments();
    EXPECT_EQ(d->attach_info->text(), "Ek dosya yok");
}

TEST_F(MessageEditorTest, OpensOnTheFirstTemplateOrTheDefaults) {
    {
        // With no templates stored, the combo holds only the placeholder entry and the editor
        // shows the default subject.
        auto d = make();
        EXPECT_EQ(d->subject_edit->text(), default_subject());
        EXPECT_EQ(d->template_combo->count(), 1);
        EXPECT_EQ(d->template_combo->currentText(), "-- Taslak seç --");
    }
    // The templates are saved out of order, and the editor is expected to list alfa first and open
    // on it.
    db::save_email_template("zeta", "Z", "z");
    db::save_email_template("Ça", "Ç", "ç");
    db::save_email_template("alfa", "A {firma}", "a");
    auto d = make();
    // Code-point order: "Ça" sorts after the ASCII names.
    EXPECT_EQ(d->template_combo->currentText(), "alfa");
    EXPECT_EQ(d->subject_edit->text(), "A {firma}");
    // With no contacts given, the subject preview fills {firma} from the built-in sample
    // recipient.
    EXPECT_EQ(d->subject_preview->text(), "A ABC Örnek");
    // Choosing another template in the combo loads that template's subject and body.
    d->template_combo->setCurrentText("zeta");
    EXPECT_EQ(d->body_edit->toPlainText(), "z");
}

TEST_F(MessageEditorTest, NewTemplateWithAnExistingNameResetsIt) {
    db::save_email_template("Kampanya", "Eski", "eski gövde");
    auto d = make();
    // The padded name is expected to be trimmed and matched to the existing template. That
    // template is reset to the default subject and body, and no second row is added.
    typed = QString("  Kampanya ");
    d->new_template();
    const std::vector<Json> rows = db::get_all_email_templates();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["subject"], default_subject().toStdString());
    EXPECT_EQ(d->template_combo->currentText(), "Kampanya");
    EXPECT_EQ(d->body_edit->toPlainText(), default_body());

    // Blank or cancelled names store nothing.
    typed = QString("  ");
    // A name of spaces only, and then a cancelled question, must each leave the single stored row
    // as it was.
    d->new_template();
    typed.reset();
    d->new_template();
    EXPECT_EQ(db::get_all_email_templates().size(), 1u);
}

TEST_F(MessageEditorTest, ReopeningWithTheTabsTextsKeepsThemAndOverwritesNoTemplate) {
    db::save_email_template("alfa", "Şablon konu", "Şablon gövde");
    const std::string file = file_of("teklif.pdf", 100);
    // Texts and attachments come from the tab. Even though a template exists, the editor keeps
    // these texts and leaves the combo on the placeholder.
    auto d = make({{}, "Tab konu {firma}", "Tab gövde", {file}});
    EXPECT_EQ(d->subject_edit->text(), "Tab konu {firma}");
    EXPECT_EQ(d->body_edit->toPlainText(), "Tab gövde");
    EXPECT_EQ(d->template_combo->currentText(), "-- Taslak seç --");
    EXPECT_EQ(d->attachments(), std::vector<std::string>{file});
    // With the placeholder selected, saving hands the texts and attachments back through the
    // callback but writes no template.
    d->save_and_close();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].subject, "Tab konu {firma}");
    EXPECT_EQ(saved[0].attachments, std::vector<std::string>{file});
    EXPECT_EQ(db::get_all_email_templates()[0]["subject"], "Şablon konu");
}

TEST_F(MessageEditorTest, SaveAndCloseOverwritesAChosenTemplateAndChecksTheTexts) {
    db::save_email_template("alfa", "Eski", "eski");
    db::save_email_template("beta", "B", "b");
    auto d = make();
    d->template_combo->setCurrentText("beta");
    d->subject_edit->setText("  ");
    // beta is chosen, and a subject of spaces only is refused with a warning before anything is
    // saved.
    d->save_and_close();
    EXPECT_EQ(boxes.back().text, "Konu alanı boş olamaz.");
    d->subject_edit->setText(" Yeni {firma} ");
    // A body of just a newline also counts as empty, so the second save is refused too.
    d->body_edit->setPlainText("\n");
    d->save_and_close();
    EXPECT_EQ(boxes.back().text, "Mesaj içeriği boş olamaz.");
    EXPECT_TRUE(saved.empty());
    d->body_edit->setPlainText(" Gövde \n");
    // Both texts are trimmed before they are handed over. The chosen template beta is overwritten,
    // while alfa keeps its old subject.
    d->save_and_close();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].subject, "Yeni {firma}");
    EXPECT_EQ(saved[0].body, "Gövde");
    const std::vector<Json> rows = db::get_all_email_templates();
    EXPECT_EQ(rows[0]["subject"], "Eski");
    EXPECT_EQ(rows[1]["subject"], "Yeni {firma}");
}

TEST_F(MessageEditorTest, SaveAsksForANameAndDeleteKeepsTheTexts) {
    auto d = make();
    typed = QString(" Yaz ");
    d->subject_edit->setText("Konu");
    // With no template chosen, saving asks for a name through the input hook. The padded answer
    // becomes the trimmed template name shown in the combo.
    d->save_template();
    EXPECT_EQ(boxes.back().title, "Taslak Adı");
    EXPECT_EQ(d->template_combo->currentText(), "Yaz");
    ASSERT_EQ(db::get_all_email_templates().size(), 1u);
    // Delete asks a confirmation that names the template, removes the row and returns the combo to
    // the placeholder, but leaves the typed texts in the editors.
    d->delete_template();
    EXPECT_EQ(boxes.back().text, "Yaz silinsin mi?");
    EXPECT_TRUE(db::get_all_email_templates().empty());
    EXPECT_EQ(d->template_combo->currentText(), "-- Taslak seç --");
    EXPECT_EQ(d->subject_edit->text(), "Konu");
}

}  // namespace
}  // namespace qv::email_editor
