/*
 * Tests for the user guide: the section content from build_sections, the icon lookup by key, how
 * render_lines turns one line into a row or a gap, and how GuideWindow navigates, keeps or
 * rebuilds its content, restyles on a theme switch and follows the loaded language. Content tests
 * compare against a fixed table of section titles, icon keys and subsection titles. Window tests
 * create a GuideWindow held by a unique_ptr and inspect its nav buttons and the widget of its
 * content scroll area.
 */
#include "app_qt/dialogs/guide.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/common/i18n.h"
#include "app_qt/core/theme.h"
#include "support/temp_dir.h"

namespace qv::guide {
namespace {

namespace fs = std::filesystem;

// One expected section: its title, icon key and subsection titles in display order.
struct SectionCase {
    const char* title;
    const char* icon_key;
    std::vector<const char*> subsections;
};

// The nine sections as the guide must show them, in order.
const std::vector<SectionCase>& expected_sections() {
    // A function-local static, so the table is built once and shared by every test.
    static const std::vector<SectionCase> cases = {
        {"Genel Bakış", "home", {"Quorvane Nedir?", "v7.0'da Neler Yeni?", "Arayüz ve Genel Kullanım", "Dil ve Tema"}},
        {"Veri Toplama", "search", {"Sol Panel Düzeni", "AI Asistan ile Hızlı Doldurma", "Anahtar Kelimeler", "Ülke, Şehir ve İlçe Seçimi", "Kaç İşletme Çekilsin?", "Çekim Modu: Tam Veri / Hızlı", "Sistem Performansı (Tarama Hızı)", "Başlatma ve İzleme", "İlk Tarama Hazırlığı"}},
        {"Sonuçlar ve Detay", "list", {"Sonuç Tablosu", "İşletme Detayı (Çift Tıklama)", "Dışa Aktarma (Export)", "Reklam Kitlesi (Google / Meta)"}},
        {"Eski Kayıtlar", "list", {"Geçmiş Aramalara Erişim", "Devam Ettir / Getir ve Düzenle", "Seçme ve Dışa Aktarma"}},
        {"Komuta Merkezi", "globe", {"Komuta Merkezi Nedir?", "Kullanım ve Kontroller"}},
        {"WhatsApp Sekmesi", "chat", {"Genel Yapı", "WhatsApp API Bağlantısı", "Veri Seti Seçme", "Şablon & Parametre Eşleme", "Gönderim Ayarları", "Test ve Toplu Gönderim", "Gönderim Durumları", "Raporlar & Kampanyalar", "Kaldığınız Yerden Devam"}},
        {"E-posta Sekmesi", "mail", {"Genel Yapı", "SMTP Hesabı Bağlama", "E-posta Veri Seti", "Konu, İçerik ve Ek Dosya", "Test E-postası", "Toplu E-posta Gönderimi", "Gönderim Limitleri (Önemli)"}},
        {"İpuçları", "info", {"Daha Alakalı Veri İçin", "Daha Çok Veri İçin", "WhatsApp Ban Önleme", "Tarama İpuçları", "E-posta Gönderim İpuçları", "Dosya İçe Aktarma İpuçları"}},
        {"Sık Sorulan Sorular", "help", {"Bağlantı Sorunları", "Gönderim Sorunları", "Veri Sorunları", "Genel"}},
    };
    return cases;
}

// Deletes the window when the test ends, since each window is created without a parent.
struct WindowDeleter {
    void operator()(GuideWindow* w) const { delete w; }
};
using Window = std::unique_ptr<GuideWindow, WindowDeleter>;

// Collects the non-empty texts of all QLabel descendants of root, at any depth.
QStringList label_texts(QWidget* root) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    return texts;
}

TEST(GuideContentTest, NineSectionsWithTheirTitlesIconsAndSubsectionsInOrder) {
    const auto sections = build_sections();
    const auto& expected = expected_sections();
    ASSERT_EQ(sections.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(sections[i].title, QString::fromUtf8(expected[i].title));
        EXPECT_EQ(sections[i].icon_key, QString::fromUtf8(expected[i].icon_key));
        ASSERT_EQ(sections[i].subsections.size(), expected[i].subsections.size());
        for (std::size_t j = 0; j < expected[i].subsections.size(); ++j) {
            EXPECT_EQ(sections[i].subsections[j].title, QString::fromUtf8(expected[i].subsections[j]));
            // Every subsection must have at least one line of content.
            EXPECT_FALSE(sections[i].subsections[j].lines.isEmpty());
        }
    }
}

TEST(GuideContentTest, IconKeysMapToNamedIconsAndUnknownKeysToInfo) {
    const std::pair<const char*, const char*> cases[] = {
        {"home", "HOME"}, {"search", "SEARCH"}, {"list", "LIBRARY"}, {"globe", "GLOBE"}, {"chat", "CHAT"},
        {"mail", "MAIL"}, {"info", "INFO"},     {"help", "HELP"},    {"unknown", "INFO"}, {"", "INFO"},
    };
    // list maps to LIBRARY, and both an unknown key and the empty key fall back to INFO.
    for (const auto& [key, icon] : cases) EXPECT_EQ(section_icon(key).name(), QString::fromUtf8(icon)) << key;
}

TEST(GuideLinesTest, MarkersIndentsAndQuestionWeight) {
    struct Case {
        const char* line;
        bool row;         // false: a gap without a row
        bool marker;      // a marker box before the text
        int left_margin;  // of the row's layout
        int weight;
        const char* text;
    };
    // Blank lines give only a 6-pixel spacer. ▶, ● and ★ become a marker box followed by the text
    // without the symbol, and leading spaces set left margins of 12, 18 and, for a plain indented
    // line, 31. S: and Q: lines are DemiBold. In the C: line the bullet is removed with no marker
    // box, and an arrow is kept mid-line but dropped at the end.
    const Case cases[] = {
        {"", false, false, 0, 0, ""},
        {"   ", false, false, 0, 0, ""},
        {"▶ Nokta", true, true, 0, 400, "Nokta"},
        {"  ● Madde", true, true, 12, 400, "Madde"},
        {"   ● Cevap maddesi", true, true, 18, 400, "Cevap maddesi"},
        {"★ İpucu", true, true, 0, 400, "İpucu"},
        {"Düz satır", true, false, 0, 400, "Düz satır"},
        {"  devam satırı", true, false, 31, 400, "devam satırı"},
        {"S: Soru?", true, false, 0, 600, "S: Soru?"},
        {"Q: Question?", true, false, 0, 600, "Q: Question?"},
        {"C: ● Cevap", true, false, 0, 400, "C: Cevap"},
        {"A → B", true, false, 0, 400, "A → B"},
        {"Sonra →", true, false, 0, 400, "Sonra"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        // A new host widget for each case, so each layout holds only the row of one line.
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        render_lines(layout, {QString::fromUtf8(k.line)});
        if (!k.row) {
            ASSERT_EQ(layout->count(), 1);
            ASSERT_NE(layout->itemAt(0)->spacerItem(), nullptr);
            EXPECT_EQ(layout->itemAt(0)->spacerItem()->sizeHint().height(), 6);
            continue;
        }
        ASSERT_EQ(layout->count(), 1);
        QWidget* row = layout->itemAt(0)->widget();
        ASSERT_NE(row, nullptr);
        auto* h = qobject_cast<QHBoxLayout*>(row->layout());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->contentsMargins().left(), k.left_margin);
        ASSERT_EQ(h->count(), k.marker ? 2 : 1);
        // The text label is always the last item, after the marker box when there is one.
        auto* label = qobject_cast<QLabel*>(h->itemAt(h->count() - 1)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(k.text));
        EXPECT_EQ(label->font().weight(), k.weight == 600 ? QFont::DemiBold : QFont::Normal);
        // Plain text format, so characters in guide lines are not read as rich-text markup.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->wordWrap());
    }
}

TEST(GuideWindowTest, ShowsTheFirstSectionAndSwitchesOnClick) {
    Window w(new GuideWindow);
    EXPECT_EQ(w->current(), 0);
    // The guide opens as a non-modal window on the first section.
    EXPECT_FALSE(w->isModal());
    ASSERT_EQ(w->nav_buttons().size(), 9u);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(w->nav_buttons()[i]->text(), QString::fromUtf8(expected_sections()[i].title));
    EXPECT_TRUE(label_texts(w->content_area()->widget()).contains(QString::fromUtf8("Quorvane Nedir?")));

    w->nav_buttons()[8]->click();
    EXPECT_EQ(w->current(), 8);
    const QStringList texts = label_texts(w->content_area()->widget());
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Sık Sorulan Sorular")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Bağlantı Sorunları")));
    // Switching sections replaces the earlier section's content.
    EXPECT_FALSE(texts.contains(QString::fromUtf8("Quorvane Nedir?")));
    // The active button's icon is white, and the others use the color named "sub".
    EXPECT_EQ(w->nav_buttons()[8]->icon_color_now(), "#ffffff");
    EXPECT_EQ(w->nav_buttons()[0]->icon_color_now(), "sub");
}

TEST(GuideWindowTest, TheSectionOnDisplayIsNotRebuilt) {
    Window w(new GuideWindow);
    w->resize(920, 500);
    w->nav_buttons()[1]->click();
    // Processing events lets the layout settle, so the scroll bar has its range before it is
    // moved.
    QApplication::processEvents();
    // QPointer becomes null if the widget is deleted, so the comparisons below never use a
    // dangling pointer.
    QPointer<QWidget> content = w->content_area()->widget();
    QScrollBar* bar = w->content_area()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int kept = bar->value();
    // Clicking the section already shown keeps the same content widget and scroll position.
    w->nav_buttons()[1]->click();
    EXPECT_EQ(w->content_area()->widget(), content.data());
    EXPECT_EQ(bar->value(), kept);
    // Another section builds new content, and the scroll bar goes back to the top.
    w->nav_buttons()[2]->click();
    EXPECT_NE(w->content_area()->widget(), content.data());
    EXPECT_EQ(bar->value(), 0);
}

TEST(GuideWindowTest, ThemeSwitchRestylesWithoutRebuilding) {
    const bool dark = ui_kit::is_dark();
    Window w(new GuideWindow);
    QPointer<QWidget> content = w->content_area()->widget();
    QWidget* card = content->findChild<QWidget*>("GuideCard");
    ASSERT_NE(card, nullptr);
    const QStringList before = {w->nav_buttons()[1]->styleSheet(), card->styleSheet()};
    // Flips the theme and then restores the starting one, so later tests run in the theme they
    // expect.
    ui_kit::set_dark(!dark, false);
    const QStringList after = {w->nav_buttons()[1]->styleSheet(), card->styleSheet()};
    ui_kit::set_dark(dark, false);
    EXPECT_EQ(w->content_area()->widget(), content.data());
    EXPECT_EQ(w->current(), 0);
    // Each captured style sheet changed with the theme, while the content widget and the current
    // section stayed the same.
    for (int i = 0; i < before.size(); ++i) EXPECT_NE(before[i], after[i]) << i;
}

TEST(GuideWindowTest, ShowsEnglishWithTheEnglishCatalogue) {
    test::TempDir dir;
    const fs::path messages = dir.path() / "en" / "LC_MESSAGES";
    fs::create_directories(messages);
    // Copies the English catalogue into a temporary locale tree, which i18n::load then reads.
    fs::copy_file(test::source_dir().parent_path() / "locales" / "en" / "LC_MESSAGES" / "quorvane.po",
                  messages / "quorvane.po");
    i18n::load("en", dir.path());
    const auto sections = build_sections();
    Window w(new GuideWindow);
    const QString title = w->windowTitle();
    const QString nav = w->nav_buttons()[8]->text();
    // Turkish is reloaded before any assertion, so an early return from a failing ASSERT cannot
    // leave English loaded for later tests.
    i18n::load("tr", dir.path());
    ASSERT_EQ(sections.size(), 9u);
    EXPECT_EQ(sections[0].title, "Overview");
    EXPECT_EQ(sections[0].subsections[0].title, "What Is Quorvane?");
    EXPECT_TRUE(title.startsWith("User Guide"));
    EXPECT_EQ(nav, "Frequently Asked Questions");
}

}  // namespace
}  // namespace qv::guide
