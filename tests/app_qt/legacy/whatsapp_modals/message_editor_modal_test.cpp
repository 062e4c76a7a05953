/*
 * Tests the message editor: first the free functions that choose placeholder variables from
 * contact records and read a contact's value, then the modal itself. The modal tests build it on a
 * harness window, whose contacts decide the chips. They exercise stored templates, attachment size
 * limits, and the result handed to the callback. SetUp deletes every stored template, so each
 * modal test starts from an empty store unless it saves its own.
 */
#include "app_qt/legacy/whatsapp_modals/message_editor_modal.h"

#include <gtest/gtest.h>

#include "app/db_manager/campaigns.h"
#include "app_qt/legacy/harness.h"
#include "tests/app_qt/legacy/modal_fixture.h"

namespace qv::legacy {
namespace {

namespace db = qv::db_manager;

// Appends "!" to each fixed variable's key, so a single vector comparison checks both order and
// fixedness.
std::vector<std::string> marked_keys_of(const std::vector<TemplateVariable>& vars) {
    std::vector<std::string> keys;
    for (const auto& v : vars) keys.push_back(v.key + (v.fixed ? "!" : ""));
    return keys;
}

// With no contacts the four defaults appear, with telefon fixed. Business record keys appear under
// the names in the expected list, and id is not offered. Without a phone key nothing is fixed and
// session_id is dropped. A key that appears only in the 21st contact is not collected.
TEST(LegacyMessageVariables, FromContacts) {
    Json late = Json::array();
    for (int n = 0; n < 20; ++n) late.push_back({{"telefon", "1"}});
    late.push_back({{"gec_anahtar", "x"}});
    struct Case {
        const char* label;
        Json contacts;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"none", Json::array(), {"telefon!", "firma", "isim", "adres"}},
        {"business records",
         Json::array({{{"title", "A"}, {"phone", "1"}, {"address", "x"}, {"rating", 4.5}, {"website", "w"}, {"id", 4}}}),
         {"telefon!", "adres", "firma", "puan", "website"}},
        {"no phone key: nothing fixed", Json::array({{{"firma", "A"}, {"session_id", 3}}}), {"firma"}},
        {"a key after the 20th contact", late, {"telefon!"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marked_keys_of(collect_variables(c.contacts, message_variables())), c.keys) << c.label;

    // The phone variable leads and carries the required label; an unknown key such as vergi_no
    // gets the label "Vergi No".
    const auto vars = collect_variables(Json::array({{{"vergi_no", "1"}, {"phone", "2"}}}), message_variables());
    ASSERT_EQ(vars.size(), 2u);
    EXPECT_EQ(vars[0].label, "Telefon (zorunlu)");
    EXPECT_EQ(vars[1].key, "vergi_no");
    EXPECT_EQ(vars[1].label, "Vergi No");
}

// An empty firma falls back to title, a numeric phone comes back as text "5321", and a null value
// or a null contact gives an empty string.
TEST(LegacyMessageVariables, ContactValueFallsBackToTheOtherKey) {
    const Json contact = {{"firma", ""}, {"title", "Kafe"}, {"phone", 5321}, {"adres", nullptr}};
    EXPECT_EQ(MessageEditorModal::get_contact_value(contact, "firma"), "Kafe");
    EXPECT_EQ(MessageEditorModal::get_contact_value(contact, "telefon"), "5321");
    EXPECT_EQ(MessageEditorModal::get_contact_value(contact, "adres"), "");
    EXPECT_EQ(MessageEditorModal::get_contact_value(Json(), "firma"), "");
}

class LegacyMessageEditor : public test_support::LegacyModalTest {
protected:
    HarnessWindow harness;

    void SetUp() override {
        LegacyModalTest::SetUp();
        // Start without the stored defaults.
        for (const Json& row : db::get_all_templates()) db::delete_template(row.value("name", ""));
    }

    // The chip buttons' texts in display order, for whole-list comparisons.
    std::vector<QString> chip_texts(const MessageEditorModal* d) {
        std::vector<QString> texts;
        for (QPushButton* chip : d->chips) texts.push_back(chip->text());
        return texts;
    }
};

// With no contacts the modal shows the default chips, the hint, and the default template previewed
// with the sample firm "ABC Örnek".
TEST_F(LegacyMessageEditor, WithoutContactsOffersTheDefaultsAndTheHint) {
    auto* d = new MessageEditorModal(&harness);
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Mesaj Düzenleyici"));
    EXPECT_EQ(d->size(), QSize(980, 660));
    EXPECT_EQ(chip_texts(d), (std::vector<QString>{"{telefon}", "{firma}", "{isim}", "{adres}"}));
    EXPECT_TRUE(d->chips[0]->property("qv_fixed").toBool());
    ASSERT_NE(d->no_contacts_hint, nullptr);
    EXPECT_EQ(d->editor->toPlainText(), MessageEditorModal::default_template());
    EXPECT_TRUE(d->preview->toPlainText().startsWith(QString::fromUtf8("Merhaba ABC Örnek,")));
    EXPECT_TRUE(d->sample_label->text().endsWith(QString::fromUtf8("ABC Örnek")));
    d->close_modal();
}

TEST_F(LegacyMessageEditor, ChipInsertsAtTheCursorAndThePreviewFollows) {
    // The chips follow this contact's keys, with id left out, and no hint is shown.
    harness.set_contacts(Json::array({{{"title", "Kafe Ada"}, {"phone", "0212"}, {"website", "w"}, {"id", 1}}}));
    auto* d = new MessageEditorModal(&harness);
    EXPECT_EQ(chip_texts(d), (std::vector<QString>{"{telefon}", "{firma}", "{website}"}));
    EXPECT_EQ(d->no_contacts_hint, nullptr);
    d->editor->setPlainText("Selam  :)");
    QTextCursor cursor = d->editor->textCursor();
    // Position 6 lies between the two spaces of "Selam  :)", so clicking the firma chip yields
    // "Selam {firma} :)".
    cursor.setPosition(6);
    d->editor->setTextCursor(cursor);
    d->chips[1]->click();
    EXPECT_EQ(d->editor->toPlainText(), "Selam {firma} :)");
    EXPECT_EQ(d->preview->toPlainText(), "Selam Kafe Ada :)");
    EXPECT_TRUE(d->sample_label->text().endsWith("Kafe Ada"));
    d->close_modal();
}

// The media limit of 16 MiB is inclusive: 16882074 bytes is just over 16 × 1048576 and shows as
// 16.1MB. An upper-case .JPG still counts as media. A .pdf one byte over 100 MiB is refused yet
// prints 100.0MB. A 150 MiB .bin is accepted.
TEST_F(LegacyMessageEditor, AttachmentLimits) {
    auto* d = new MessageEditorModal(&harness);
    struct Case {
        const char* name;
        std::uintmax_t bytes;
        bool accepted;
        const char* text;  // the line, or the refusal
    };
    const Case cases[] = {
        {"tam.mp4", 16u * 1048576u, true, "tam.mp4  (16.0MB)"},
        {"fazla.mp4", 16882074u, false, "Medya dosyası max 16MB olabilir.\nSeçilen: 16.1MB"},
        {"BUYUK.JPG", 17u * 1048576u, false, "Medya dosyası max 16MB olabilir.\nSeçilen: 17.0MB"},
        {"belge.pdf", 100u * 1048576u + 1u, false, "Belge dosyası max 100MB olabilir.\nSeçilen: 100.0MB"},
        {"arsiv.bin", 150u * 1048576u, true, "arsiv.bin  (150.0MB)"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        // Clearing before each case lets a refused choice be checked against "Dosya seçilmedi"
        // instead of the previous case's file.
        d->remove_attachment();
        const QString path = sparse(c.name, c.bytes);
        EXPECT_EQ(d->choose_attachment(path), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_TRUE(boxes.empty()) << c.name;
            EXPECT_EQ(d->attach_label->text(), QString::fromUtf8(c.text));
            EXPECT_FALSE(d->remove_btn->isHidden());
            EXPECT_EQ(d->get_result().attachment, path);
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.name;
            EXPECT_EQ(boxes[0].title, QString::fromUtf8("Dosya Çok Büyük"));
            EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.text));
            EXPECT_EQ(d->get_result().attachment, std::nullopt);
            EXPECT_EQ(d->attach_label->text(), QString::fromUtf8("Dosya seçilmedi"));
        }
    }
    d->remove_attachment();
    EXPECT_TRUE(d->remove_btn->isHidden());
    d->close_modal();
}

// With no templates stored, the result trims the editor text, carries no attachment and has
// "caption" as its third value. Saving hands exactly that to the callback and stores no template.
TEST_F(LegacyMessageEditor, SaveAndCloseWithoutTemplatesStoresNothingAndCallsBack) {
    std::vector<MessageResult> handed;
    auto* d = new MessageEditorModal(&harness, [&](const QString& t, const std::optional<QString>& a, const QString& m) {
        handed.push_back({t, a, m});
    });
    EXPECT_EQ(d->template_menu->currentText(), "-- Taslak yok --");
    d->editor->setPlainText("  Merhaba {firma}\n ");
    EXPECT_EQ(d->get_result(), (MessageResult{"Merhaba {firma}", std::nullopt, "caption"}));
    d->save_btn->click();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], (MessageResult{"Merhaba {firma}", std::nullopt, "caption"}));
    EXPECT_TRUE(db::get_all_templates().empty());
    EXPECT_FALSE(d->isVisible());
}

// Text that is only whitespace is refused with a box; the callback is not called and the modal
// stays open.
TEST_F(LegacyMessageEditor, EmptyMessageIsRefused) {
    bool called = false;
    auto* d = new MessageEditorModal(&harness, [&](const QString&, const std::optional<QString>&, const QString&) { called = true; });
    d->editor->setPlainText("  \n ");
    d->save_and_close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("Mesaj boş olamaz."));
    EXPECT_FALSE(called);
    EXPECT_TRUE(d->isVisible());
    d->close_modal();
}

// The modal opens on "alfa" with its text; get_all_templates()[1] is "beta" in this store.
TEST_F(LegacyMessageEditor, TemplatesNewAsksSaveKeepsTheTextAndCloseStoresAgain) {
    db::save_template("alfa", "A metin");
    db::save_template("beta", "B metin");
    auto* d = new MessageEditorModal(&harness, [](const QString&, const std::optional<QString>&, const QString&) {});
    EXPECT_EQ(d->template_menu->currentText(), "alfa");
    EXPECT_EQ(d->editor->toPlainText(), "A metin");

    // A new template under an existing name asks first; no keeps the stored text.
    typed = QString(" beta ");
    answer = false;
    d->new_template();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Yeni Taslak");
    EXPECT_EQ(db::get_all_templates()[1].value("content", ""), "B metin");
    answer = true;
    d->new_template();
    EXPECT_EQ(db::get_all_templates()[1].value("content", ""), MessageEditorModal::default_template().toStdString());
    EXPECT_EQ(d->template_menu->currentText(), "beta");
    EXPECT_EQ(d->editor->toPlainText(), MessageEditorModal::default_template());

    // Saving the second template keeps its text in the editor; closing stores it again.
    boxes.clear();
    // save_template trims the editor text, stores it under the selected name and reports with a
    // "Kaydedildi" box.
    d->editor->setPlainText(" Yeni B ");
    d->save_template();
    EXPECT_EQ(d->template_menu->currentText(), "beta");
    EXPECT_EQ(d->editor->toPlainText(), "Yeni B");
    EXPECT_EQ(d->preview->toPlainText(), "Yeni B");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Kaydedildi");
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("beta taslağı kaydedildi."));
    // The store is changed behind the modal, so the final check shows that save_and_close writes
    // the editor text to the selected template again.
    db::save_template("beta", "başka");
    d->save_and_close();
    EXPECT_EQ(db::get_all_templates()[1].value("content", ""), "Yeni B");
}

// With only the placeholder entry, deleting does nothing and shows no box.
TEST_F(LegacyMessageEditor, DeleteAsksAndIgnoresThePlaceholderEntry) {
    auto* d = new MessageEditorModal(&harness);
    d->del_template();
    EXPECT_TRUE(boxes.empty());
    db::save_template("tek", "metin");
    // The modal was built before "tek" was saved, so the menu must be reloaded to offer it.
    d->load_templates();
    answer = false;
    d->del_template();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("tek taslağı silinsin mi?"));
    EXPECT_EQ(db::get_all_templates().size(), 1u);
    answer = true;
    d->del_template();
    EXPECT_TRUE(db::get_all_templates().empty());
    EXPECT_EQ(d->template_menu->currentText(), "-- Taslak yok --");
    d->close_modal();
}

}  // namespace
}  // namespace qv::legacy
