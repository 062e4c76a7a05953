/*
 * Checks collect_variables, which turns a recipient list into the template variables the editor
 * offers, and EmailEditorModal over a HarnessWindow. The editor tests cover opening on the first
 * draft by name, chips and preview taken from the opener's contacts, the 20MB attachment limit,
 * and creating and overwriting drafts. They also check the empty-field refusals that keep the save
 * callback from running.
 */
#include "app_qt/legacy/email_modals/email_editor_modal.h"

#include <gtest/gtest.h>

#include "app/db_manager/campaigns.h"
#include "app_qt/legacy/harness.h"
#include "tests/app_qt/legacy/modal_fixture.h"

namespace qv::legacy {
namespace {

namespace db = qv::db_manager;

// Keeps the variables' order, which each case compares exactly.
std::vector<std::string> keys_of(const std::vector<TemplateVariable>& vars) {
    std::vector<std::string> keys;
    for (const auto& v : vars) keys.push_back(v.key);
    return keys;
}

TEST(LegacyEditorVariables, FromRecipients) {
    struct Case {
        const char* label;
        Json recipients;
        std::vector<std::string> keys;
    };
    // With no recipients, five default keys are offered. The English keys title and phone map to
    // firma and telefon, while id, raw_data and session_id are dropped. Keys are merged across
    // recipients, non-object entries such as 5 are skipped, and email always comes first with the
    // rest sorted by name.
    const std::vector<Case> cases = {
        {"none", Json::array(), {"email", "firma", "isim", "adres", "telefon"}},
        {"English keys", Json::array({{{"title", "A"}, {"phone", "1"}, {"email", "a@b"}, {"id", 4}}}),
         {"email", "firma", "telefon"}},
        {"no email key", Json::array({{{"firma", "A"}}}), {"email", "firma"}},
        {"bookkeeping dropped, others sorted", Json::array({{{"zeta", 1}, {"raw_data", "{}"}, {"adres", "x"}, {"session_id", 2}},
                                                            {{"google_maps_link", "u"}}, 5}),
         {"email", "adres", "google_maps_link", "zeta"}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(collect_variables(c.recipients)), c.keys) << c.label;
    const auto vars = collect_variables(Json::array({{{"google_maps_link", "u"}}}));
    // The e-mail variable is fixed and labelled as required. Other labels come from the key, with
    // underscores turned into spaces and words capitalised.
    EXPECT_TRUE(vars[0].fixed);
    EXPECT_EQ(vars[0].label, "E-posta (zorunlu)");
    EXPECT_EQ(vars[1].label, "Google Maps Link");
}

class LegacyEditor : public test_support::LegacyModalTest {
protected:
    HarnessWindow harness;
};

// Drafts are listed by name, so "alfa" opens first although it was saved after "zeta".
TEST_F(LegacyEditor, OpensOnTheFirstDraftByName) {
    db::save_email_template("zeta", "Z konu", "Z metin");
    db::save_email_template("alfa", "A konu", "A metin");
    auto* d = new EmailEditorModal(&harness);
    EXPECT_EQ(d->draft_menu->currentText(), "alfa");
    EXPECT_EQ(d->subject_entry->text(), "A konu");
    EXPECT_EQ(d->body_box->toPlainText(), "A metin");
    d->close_modal();
}

// Chips come from the harness's contacts, and the no-recipient hint is absent when contacts exist.
TEST_F(LegacyEditor, ChipsFollowTheOpenersRecipients) {
    harness.set_contacts(Json::array({{{"title", "Kafe"}, {"phone", "1"}, {"email", "k@f.co"}, {"id", 1}}}));
    auto* d = new EmailEditorModal(&harness);
    std::vector<QString> chips;
    for (QPushButton* chip : d->chips) chips.push_back(chip->text());
    EXPECT_EQ(chips, (std::vector<QString>{"{email}", "{firma}", "{telefon}"}));
    EXPECT_EQ(d->no_recipients_hint, nullptr);
    d->body_box->setPlainText("Merhaba ");
    d->body_box->moveCursor(QTextCursor::End);
    // A chip inserts its placeholder at the cursor, and the preview fills it with the sample
    // recipient's value.
    d->chips[1]->click();
    EXPECT_EQ(d->body_box->toPlainText(), "Merhaba {firma}");
    EXPECT_EQ(d->preview_body->toPlainText(), "Merhaba Kafe");
    EXPECT_TRUE(d->sample_label->text().endsWith("Kafe"));
    d->close_modal();
}

// 12MB plus 12MB would exceed the 20MB total and is refused with a message. Exactly 20971520 bytes
// (20 × 1048576) is accepted, so the limit is inclusive, and one more byte is refused.
TEST_F(LegacyEditor, AttachmentLimit) {
    auto* d = new EmailEditorModal(&harness);
    EXPECT_TRUE(d->add_attachment_path(sparse("a.pdf", 12u * 1048576u)));
    EXPECT_FALSE(d->add_attachment_path(sparse("b.pdf", 12u * 1048576u)));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Toplam ek dosya boyutu 20MB'ı aşamaz.");
    EXPECT_EQ(d->attachments().size(), 1);
    EXPECT_EQ(d->attach_info->text(), "1 dosya (12.0MB)");
    d->clear_attachments();
    EXPECT_EQ(d->attach_info->text(), "Ek dosya yok");
    EXPECT_TRUE(d->add_attachment_path(sparse("tam.zip", 20971520u)));
    EXPECT_FALSE(d->add_attachment_path(sparse("bir.txt", 1u)));
    // An index past the list is ignored.
    d->remove_attachment(5);
    EXPECT_EQ(d->attachments().size(), 1);
    d->remove_attachment(0);
    EXPECT_TRUE(d->attachments().isEmpty());
    d->close_modal();
}

TEST_F(LegacyEditor, DraftsNewAsksBeforeReplacingAndSaveOverwrites) {
    db::save_email_template("taslak", "Eski", "Eski metin");
    auto* d = new EmailEditorModal(&harness);
    // The typed name is trimmed, so it matches the existing "taslak" and a replace question comes
    // first.
    typed = QString("  taslak ");
    answer = false;
    d->new_template();
    ASSERT_EQ(boxes.size(), 1u) << "asked before replacing";
    // Declining keeps the stored draft unchanged.
    EXPECT_EQ(db::get_all_email_templates()[0]["subject"], "Eski");
    typed = QString("yeni");
    d->new_template();
    EXPECT_EQ(d->draft_menu->currentText(), "yeni");
    // A new draft starts from the default subject, with its placeholder left in.
    EXPECT_EQ(d->subject_entry->text(), "Size özel teklifimiz - {firma}");

    QString subject;
    QStringList files;
    // The first dialog is deleted directly so the next one can be built with a save callback.
    delete d;
    d = new EmailEditorModal(&harness, [&](const QString& s, const QString&, const QStringList& a) {
        subject = s;
        files = a;
    });
    d->draft_menu->setCurrentIndex(d->draft_menu->findText("taslak"));
    d->on_template_select();
    d->subject_entry->setText("  Yeni konu ");
    d->add_attachment_path(sparse("ek.pdf", 10));
    d->save_btn->click();
    // The subject is trimmed before it is handed over, and the attachment list goes with it.
    EXPECT_EQ(subject, "Yeni konu");
    EXPECT_EQ(files.size(), 1);
    bool overwritten = false;
    for (const Json& t : db::get_all_email_templates())
        if (t["name"] == "taslak") overwritten = t["subject"] == "Yeni konu";
    // Saving overwrites the selected draft under its existing name.
    EXPECT_TRUE(overwritten);
}

// A blank subject and then a blank body are each refused with their own message, and the callback
// never runs.
TEST_F(LegacyEditor, EmptyFieldsRefuseToSave) {
    int calls = 0;
    auto* d = new EmailEditorModal(&harness, [&](const QString&, const QString&, const QStringList&) { ++calls; });
    d->subject_entry->setText(" ");
    d->save_and_close();
    d->subject_entry->setText("Konu");
    d->body_box->setPlainText("  ");
    d->save_and_close();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Konu alanı boş olamaz.");
    EXPECT_EQ(boxes[1].text, "Mesaj içeriği boş olamaz.");
    EXPECT_EQ(calls, 0);
    d->close_modal();
}

}  // namespace
}  // namespace qv::legacy
