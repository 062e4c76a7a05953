/*
 * Tests the dialog helpers: the frameless BaseModal with its custom title bar and edge resizing,
 * MsgDialog sizing, wrapping and keys, toasts, input boxes, file choosers, export name clashes and
 * the export report. Message boxes go through a hook, which Boxes installs to record each request
 * and answer it without showing anything. Modal input boxes are answered by a zero-delay timer,
 * which fires inside the modal's own event loop once it starts.
 */
#include "app_qt/core/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTextLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMainWindow>
#include <QTimer>

#include <fstream>
#include <vector>

#include "app_qt/core/bridge.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/widgets/emoji.h"
#include "support/temp_dir.h"
#include "app_qt/support/wait.h"

namespace qv::ui_kit {
namespace {

// Records every message box and answers it with `yes`.
struct Boxes {
    // The hook returns yes for every box. The previous hook is kept so the destructor can put it
    // back, which lets Boxes objects nest.
    explicit Boxes(bool yes = true) {
        previous = set_message_hook([this, yes](const MessageRequest& r) {
            seen.push_back(r);
            return yes;
        });
    }
    ~Boxes() { set_message_hook(previous); }
    std::vector<MessageRequest> seen;
    MessageHook previous;
};

// Sends a key press synchronously, so the widget has handled it before this returns.
void key(QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// For every way of closing, closed must fire exactly once per showing, on the second showing as
// well as the first.
TEST(BaseModal, ClosedOncePerShowingForEveryWayOfClosing) {
    struct Case {
        const char* name;
        std::function<void(BaseModal&)> close;
    };
    const Case cases[] = {
        {"accept", [](BaseModal& d) { d.accept(); }},
        {"reject", [](BaseModal& d) { d.reject(); }},
        {"esc", [](BaseModal& d) { key(&d, Qt::Key_Escape); }},
        {"close button", [](BaseModal& d) { d.title_bar()->closeBtn->click(); }},
        {"close()", [](BaseModal& d) { d.close(); }},
    };
    for (const auto& c : cases) {
        // Arguments are parent, title, width, height, resizable and modal.
        BaseModal dialog(nullptr, "Ayarlar", 400, 300, false, false);
        int closed = 0;
        QObject::connect(&dialog, &BaseModal::closed, [&] { ++closed; });
        for (int showing = 1; showing <= 2; ++showing) {
            dialog.show();
            c.close(dialog);
            qv::test::drain_events();
            EXPECT_EQ(closed, showing) << c.name;
            EXPECT_FALSE(dialog.isVisible()) << c.name;
        }
    }
}

TEST(BaseModal, SizesAndSystemButtonsFollowTheFlags) {
    struct Case {
        bool modal, resizable, min_shown, max_shown;
    };
    // The cases show the minimise button only when not modal, and the maximise button only when
    // resizable.
    for (const Case c : {Case{true, false, false, false}, Case{false, false, true, false}, Case{true, true, false, true},
                         Case{false, true, true, true}}) {
        BaseModal dialog(nullptr, "✅ Rapor", 500, 400, c.resizable, c.modal);
        ASSERT_TRUE(dialog.uses_custom_bar());
        EXPECT_EQ(dialog.title_bar()->minBtn->isVisibleTo(&dialog), c.min_shown);
        EXPECT_EQ(dialog.title_bar()->maxBtn->isVisibleTo(&dialog), c.max_shown);
        EXPECT_TRUE(dialog.title_bar()->closeBtn->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.frameless()->resize_enabled(), c.resizable);
        // The custom bar adds 34 pixels to the requested height, so 500x400 becomes 500x434.
        EXPECT_EQ(dialog.size(), QSize(500, 434));
        // Size is fixed unless the dialog is resizable.
        EXPECT_EQ(dialog.minimumSize() == dialog.maximumSize(), !c.resizable);
        EXPECT_FALSE(dialog.footer->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.title_bar()->titleLabel->text(), strip_emoji("✅ Rapor"));
        EXPECT_EQ(dialog.windowTitle(), strip_emoji("✅ Rapor"));
        EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    }
    // With frameless windows off, the dialog keeps the native frame: no custom bar, the requested
    // size and no top margin. The setting is turned back on afterwards for the later tests.
    set_frameless_ok(false);
    {
        BaseModal plain(nullptr, "Rapor", 500, 400);
        EXPECT_FALSE(plain.uses_custom_bar());
        EXPECT_FALSE(plain.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(plain.size(), QSize(500, 400));
        EXPECT_EQ(plain.layout()->contentsMargins().top(), 0);
    }
    set_frameless_ok(true);
}

TEST(BaseModal, CentresOnTheParentWindowOnlyOnTheFirstShowing) {
    QWidget main;
    // The odd sizes make the halving round down, which checks the exact centring formula.
    main.setGeometry(100, 100, 801, 601);
    main.show();
    BaseModal dialog(&main, "x", 300, 200, false, false);
    dialog.show();
    const QRect f = main.frameGeometry();
    // Centred on the parent's frame: half of 300 and half of 234 (the height including the bar)
    // are subtracted from its centre.
    EXPECT_EQ(dialog.pos(), QPoint(f.x() + f.width() / 2 - 150, f.y() + f.height() / 2 - 234 / 2));
    dialog.close();
    // On the second showing, the position the dialog was moved to is kept.
    dialog.move(5, 5);
    dialog.show();
    EXPECT_EQ(dialog.pos(), QPoint(5, 5));
}

// Edge resizing by hand (the window system refuses it here, as without a window manager).
TEST(Frameless, EdgeResizeStopsWhereTheTitleBarStillFits) {
    BaseModal dialog(nullptr, "Uzun bir pencere başlığı", 600, 300, true, false);
    dialog.setGeometry(200, 150, 600, 334);
    dialog.show();
    qv::test::drain_events();
    const QRect before = dialog.geometry();
    const auto mouse = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        const QPoint local = dialog.mapFromGlobal(global);
        QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &event);
    };
    struct Case {
        const char* name;
        QPoint press;  // in the window
        QPoint by;
        bool keeps_right;  // else keeps the left edge
    };
    // Each case drags one edge 2000 pixels inward, far enough for a negative width. The resize
    // must stop at the title bar's minimum width and keep the opposite edge where it was.
    for (const Case& c : {Case{"left", {1, 150}, {2000, 0}, true}, Case{"right", {598, 150}, {-2000, 0}, false}}) {
        dialog.setGeometry(before);
        qv::test::drain_events();
        const QPoint at = dialog.mapToGlobal(c.press);
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(QEvent::MouseMove, at + c.by, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at + c.by, Qt::NoButton);
        qv::test::drain_events();
        const QRect now = dialog.geometry();
        EXPECT_EQ(now.width(), dialog.title_bar()->minimumSizeHint().width()) << c.name;
        EXPECT_EQ(c.keeps_right ? now.right() : now.left(), c.keeps_right ? before.right() : before.left()) << c.name;
        // At that width the close button still fits inside and the title label keeps some width.
        EXPECT_LE(dialog.title_bar()->closeBtn->geometry().right(), now.width() - 1) << c.name;
        EXPECT_GT(dialog.title_bar()->titleLabel->width(), 0) << c.name;
    }
}

TEST(Frameless, EdgesAt) {
    const QSize s(100, 50);
    struct Case {
        QPoint p;
        Qt::Edges want;
    };
    // A 6-pixel band counts as an edge: x 0 to 5 is the left edge and x 6 is not; y 44 to 49 is
    // the bottom edge in a height of 50. Corners combine two edges, and points outside give none.
    for (const Case c : {Case{{50, 25}, {}}, Case{{0, 0}, Qt::LeftEdge | Qt::TopEdge},
                         Case{{99, 49}, Qt::RightEdge | Qt::BottomEdge}, Case{{5, 25}, Qt::LeftEdge},
                         Case{{6, 25}, {}}, Case{{50, 44}, Qt::BottomEdge}, Case{{-1, 25}, {}}}) {
        EXPECT_EQ(edges_at(s, c.p), c.want) << c.p.x() << "," << c.p.y();
    }
}

TEST(MsgDialog, HeightFitsTheTextBetweenMinimumAndMaximum) {
    MsgDialog short_box(nullptr, "t", "Kısa.", "Tamam", {}, false);
    // The width is fixed at 460; the height follows the text but stays between 200 and 640.
    EXPECT_EQ(short_box.width(), 460);
    EXPECT_GE(short_box.height(), 200);
    EXPECT_LT(short_box.height(), 640);
    QStringList many;
    for (int i = 0; i < 80; ++i) many << "Satır";
    MsgDialog long_box(nullptr, "t", many.join('\n'), "Tamam", {}, false);
    // 80 lines would be taller than the maximum, so the box is 640 high and fixed in size.
    EXPECT_EQ(long_box.size(), QSize(460, 640));
    EXPECT_EQ(long_box.minimumSize(), long_box.maximumSize());
}

// The widest line of `text` when wrapped at word boundaries to `width`, as a word-wrapped label lays it out.
qreal widest_wrapped_line(const QString& text, const QFont& font, int width) {
    qreal widest = 0;
    for (const QString& line : text.split('\n')) {
        QTextLayout layout(line, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        // Each wrapped line is laid out at the given width. naturalTextWidth is the width its text
        // really takes, so a line wider than the width is a word that could not wrap.
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(width);
            widest = std::max(widest, l.naturalTextWidth());
        }
        layout.endLayout();
    }
    return widest;
}

TEST(MsgDialog, WordsWiderThanTheBoxWrapAndCopyBackUnchanged) {
    // The path and the 120-character run contain no spaces. The label inserts U+200B zero-width
    // spaces so they can wrap within 420; removing those spaces gives the original text back.
    const QString path = "C:\\Users\\kullanici\\Belgeler\\Quorvane\\disa_aktarimlar\\istanbul_restoranlar_2026.xlsx";
    const QString unbroken(120, QChar('x'));
    for (const QString& text : {"Dosya yazılamadı:\n" + path, "Kod: " + unbroken, QString("Kısa bir metin.")}) {
        MsgDialog box(nullptr, "Hata", text, "Tamam", {}, false);
        EXPECT_LE(widest_wrapped_line(box.label->text(), box.label->font(), 420), 420.0) << text.toStdString();
        EXPECT_EQ(QString(box.label->text()).remove(QChar(0x200B)), text);
        if (text.startsWith("Kısa")) {
            // Short text that fits gets no inserted characters.
            EXPECT_EQ(box.label->text(), text);  // nothing added where it fits
        }

        QApplication::clipboard()->clear();
        // Select all and Ctrl+C must copy the original text, without the inserted spaces.
        box.label->setSelection(0, static_cast<int>(box.label->text().size()));
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QApplication::sendEvent(box.label, &copy);
        EXPECT_EQ(QApplication::clipboard()->text(), text);
    }
}

// A toast bar is at most 420 wide. Short text fits on one line, less than two line spacings high,
// while 30 words take at least two lines. No wrapped line may be wider than the label.
TEST(Dialogs, ToastTextTakesOneLineUntilTheBarIsFull) {
    QWidget shown;
    shown.resize(900, 600);
    shown.show();
    const QString short_text = "E-posta adresi olmayan 32 kayıt atlandı.";
    QStringList words;
    for (int i = 0; i < 30; ++i) words << "kayıt";
    for (const QString& text : {short_text, words.join(' ')}) {
        QWidget* bar = toast(&shown, text, "warn");
        ASSERT_NE(bar, nullptr);
        qv::test::drain_events();
        QLabel* label = nullptr;
        for (QLabel* l : bar->findChildren<QLabel*>())
            if (l->text() == text) label = l;
        ASSERT_NE(label, nullptr);
        const int line = QFontMetrics(label->font()).lineSpacing();
        EXPECT_LE(bar->width(), 420);
        if (text == short_text) {
            EXPECT_LT(label->height(), 2 * line);
        } else {
            EXPECT_GE(label->height(), 2 * line);
        }
        EXPECT_LE(widest_wrapped_line(label->text(), label->font(), label->width()), label->width());
        delete bar;
    }
}

TEST(MsgDialog, EnterPressesTheDefaultButtonAndEscAnswersNo) {
    struct Case {
        bool default_no;
        int key;
        bool want;
    };
    // Enter presses whichever button is the default; Esc always answers no.
    for (const Case c : {Case{false, Qt::Key_Return, true}, Case{true, Qt::Key_Return, false},
                         Case{false, Qt::Key_Escape, false}, Case{true, Qt::Key_Escape, false}}) {
        MsgDialog box(nullptr, "Soru", "Emin misiniz?", "Evet", "Hayır", c.default_no);
        EXPECT_EQ(box.no_btn->isDefault(), c.default_no);
        EXPECT_EQ(box.yes_btn->isDefault(), !c.default_no);
        box.show();
        key(&box, c.key);
        qv::test::drain_events();
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(box.answer(), c.want) << c.default_no << " " << c.key;
    }
}

TEST(Dialogs, BoxesPassCleanedExactTextsToTheHook) {
    // Boxes answers false, so confirm returns false.
    Boxes boxes(false);
    // The hook receives cleaned text: the emoji bullet becomes "•", and an empty title for warn or
    // error is filled in with its kind's title, while info keeps it empty.
    warn(nullptr, "", "Satır\n  ✅ madde");
    error(nullptr, "", "x");
    info(nullptr, "", "y");
    EXPECT_FALSE(confirm(nullptr, "🔔 Soru", "z", {}, {}, true));
    ASSERT_EQ(boxes.seen.size(), 4u);
    EXPECT_EQ(boxes.seen[0].title, "Uyarı");
    EXPECT_EQ(boxes.seen[0].text, "Satır\n  • madde");
    EXPECT_EQ(boxes.seen[0].yes, "Tamam");
    EXPECT_EQ(boxes.seen[1].title, "Hata");
    EXPECT_EQ(boxes.seen[2].title, "");
    EXPECT_EQ(boxes.seen[3].title, strip_emoji("🔔 Soru"));
    EXPECT_EQ(boxes.seen[3].yes, "Evet");
    EXPECT_EQ(boxes.seen[3].no, "Hayır");
    EXPECT_TRUE(boxes.seen[3].default_no);
    show_no_internet(nullptr);
    EXPECT_EQ(boxes.seen[4].title, "Bağlantı Hatası");
    EXPECT_EQ(boxes.seen[4].text,
              "İnternet bağlantısı bulunamadı!\n\nBu işlem için aktif bir internet bağlantısı gereklidir.\n"
              "Lütfen bağlantınızı kontrol edip tekrar deneyin.");
}

// No toast appears for a hidden parent or a null parent. On an 800-wide window the bar ends 24
// pixels from the right edge, and an unknown kind still shows.
TEST(Dialogs, ToastOnlyOnAVisibleWindow) {
    QWidget hidden;
    EXPECT_EQ(toast(&hidden, "x"), nullptr);
    EXPECT_EQ(toast(nullptr, "x"), nullptr);
    QWidget shown;
    shown.resize(800, 600);
    shown.show();
    QWidget* bar = toast(&shown, "Kaydedildi", "odd-kind");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->parentWidget(), &shown);
    EXPECT_EQ(bar->x() + bar->width(), 800 - 24);
}

TEST(Dialogs, AskTextGivesTheTextUnchangedOrNothing) {
    QWidget win;
    win.show();
    struct Case {
        bool accept;
        std::optional<QString> want;
    };
    for (const Case& c : {Case{true, QString("  ad  ")}, Case{false, std::nullopt}}) {
        // The zero-delay timer fires inside ask_text's modal loop and answers the active box.
        // Accepted text comes back untrimmed; a rejected box gives nullopt.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            c.accept ? box->accept() : box->reject();
        });
        EXPECT_EQ(ask_text(&win, "Ad", "Yeni ad", "  ad  "), c.want);
    }
    // Accepting at once returns the initial number.
    QTimer::singleShot(0, [] { qobject_cast<QDialog*>(QApplication::activeModalWidget())->accept(); });
    EXPECT_EQ(ask_int(&win, "Sayı", {}, 42, 0, 100), 42);
}

TEST(Dialogs, AskIntKeepsTheNumberInRangeAndEnterAccepts) {
    QWidget win;
    win.show();
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<InputBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->spin, nullptr);
        EXPECT_EQ(box->spin->minimum(), 5);
        EXPECT_EQ(box->spin->maximum(), 100);
        EXPECT_EQ(box->spin->value(), 42);
        // 250 is above the maximum and is clamped to 100; Enter then accepts the box.
        box->spin->setValue(250);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box->spin, &enter);
        if (box->isVisible()) box->reject();  // keeps a failing run from hanging
    });
    EXPECT_EQ(ask_int(&win, "Sayı", {}, 42, 5, 100), 100);
}

TEST(Dialogs, ChooserHookStandsInFrontOfNativeDialogs) {
    std::vector<QString> kinds;
    // The hook receives each chooser's kind and filters and answers in place of a native dialog.
    // The previous hook is put back at the end.
    auto previous = set_chooser_hook([&](const ChooserRequest& r) -> std::optional<QString> {
        kinds.push_back(r.kind);
        if (r.kind == "dir") return std::nullopt;
        return "/tmp/x." + r.filters;
    });
    EXPECT_EQ(choose_save_file(nullptr, "Kaydet", "a.xlsx", "xlsx"), QString("/tmp/x.xlsx"));
    EXPECT_EQ(choose_open_file(nullptr, "Aç", "csv"), QString("/tmp/x.csv"));
    EXPECT_EQ(choose_dir(nullptr, "Klasör"), std::nullopt);
    EXPECT_EQ(kinds, (std::vector<QString>{"save", "open", "dir"}));
    set_chooser_hook(previous);
}

// With no clash, the base name comes back without a box. On a clash, yes keeps the base name, and
// no picks the first free numbered name. A file named liste_2 with any extension makes the next
// free name liste_3.
TEST(Dialogs, ExportAllBaseAsksOnClashAndFindsAFreeName) {
    qv::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    auto touch = [&](const char* name) { std::ofstream(dir / name) << "x"; };
    {
        Boxes boxes;
        EXPECT_EQ(export_all_base(nullptr, folder, "liste"), "liste");
        EXPECT_TRUE(boxes.seen.empty());
    }
    touch("liste.pdf");
    {
        Boxes boxes(true);
        EXPECT_EQ(export_all_base(nullptr, folder, "liste"), "liste");
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, "Dosyalar zaten var");
        EXPECT_EQ(boxes.seen[0].text, "Bu klasörde aynı adlı dosyalar var:\n\nliste.pdf\n\nÜzerine yazılsın mı?");
        EXPECT_EQ(boxes.seen[0].yes, "Üzerine yaz");
        EXPECT_EQ(boxes.seen[0].no, "Yeni adla kaydet");
    }
    Boxes no(false);
    EXPECT_EQ(export_all_base(nullptr, folder, "liste"), "liste_2");
    touch("liste_2.xml");
    EXPECT_EQ(export_all_base(nullptr, folder, "liste"), "liste_3");
}

TEST(Dialogs, ReportExportAllTexts) {
    struct Case {
        qv::export_manager::FormatMap results;
        std::optional<long long> n;
        QStringList skipped;
        bool want;
        QString kind, title, text;
    };
    // A result starting with "HATA: " is a failed format; its text follows "BAŞARISIZ —", and
    // skipped formats are listed too. Any failure gives a warning and false. Success with a count
    // gives an info box and true.
    const Case cases[] = {
        {{{"xlsx", "/d/a.xlsx"}, {"xml", "HATA: Disk dolu"}}, std::nullopt, {"pdf"}, false, "warn", "Uyarı",
         "1 biçim kaydedilemedi.\n\nXLSX: /d/a.xlsx\nXML: BAŞARISIZ — Disk dolu\nPDF: atlandı"},
        {{{"xlsx", "/d/a.xlsx"}, {"xml", "/d/a.xml"}, {"pdf", "/d/a.pdf"}}, 25000, {}, true, "info", "Başarılı",
         "25000 kayıt aktarıldı:\n\nXLSX: /d/a.xlsx\nXML: /d/a.xml\nPDF: /d/a.pdf"},
    };
    for (const auto& c : cases) {
        Boxes boxes;
        EXPECT_EQ(report_export_all(nullptr, c.results, c.n, c.skipped), c.want);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].kind, c.kind);
        EXPECT_EQ(boxes.seen[0].title, c.title);
        EXPECT_EQ(boxes.seen[0].text, c.text);
    }
}

}  // namespace
}  // namespace qv::ui_kit
