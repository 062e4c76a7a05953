#include "app_qt/dialogs/keyword_manager.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <string>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::keyword_manager {

using namespace qv::ui_kit;

namespace {

// Translated texts arrive as std::string from qv::tr.
QString T(const std::string& text) { return QString::fromStdString(text); }

// The style of one list build: rows, their labels and their delete buttons, addressed by object name, so
// that a thousand rows share one sheet instead of a thousand.
QString rows_style() {
    return QString(
               "#KwmRows{background:transparent;}"
               "QFrame#KwmRow{background:%1;border:none;border-radius:8px;}"
               "QLabel#KwmNum{color:%2;background:transparent;}"
               "QLabel#KwmText{color:%3;background:transparent;}"
               "QLabel#KwmEmpty{color:%4;background:transparent;}"
               "QPushButton#KwmDel{background:%5;color:%3;border:1px solid %6;border-radius:8px;"
               "padding:0 10px;font-size:12px;font-weight:500;}"
               "QPushButton#KwmDel:hover{background:%7;color:%8;border-color:%9;}")
        .arg(c("soft"), c("mute"), c("ink"), c("sub"), c("card"), c("line"), tint("red", 0.10), c("red"),
             tint("red", 0.45));
}

}  // namespace

QFont keyword_font() {
    QFont font = qfont(15, 400);
    font.setFamilies({QStringLiteral("Segoe UI"), FAMILY(), QStringLiteral("Montserrat"),
                      QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(15);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QPointer<KeywordManagerModal>& KeywordManagerModal::open_ref() {
    static QPointer<KeywordManagerModal> open;
    return open;
}

KeywordManagerModal* KeywordManagerModal::open_manager() { return open_ref().data(); }

KeywordManagerModal* KeywordManagerModal::open_for(KeywordList* list) {
    QPointer<KeywordManagerModal>& open = open_ref();
    if (open && open->isVisible()) {
        open->setWindowState(open->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        open->showNormal();
        open->raise();
        open->activateWindow();
        return open.data();
    }
    open.clear();
    auto* manager = new KeywordManagerModal(list);
    open = manager;
    manager->show();
    manager->raise();
    manager->activateWindow();
    manager->input_->setFocus(Qt::OtherFocusReason);
    return manager;
}

void KeywordManagerModal::list_changed(const KeywordList* list) {
    KeywordManagerModal* open = open_manager();
    if (open && list && open->bound() == list) open->refresh();
}

static QWidget* top_of(KeywordList* list) {
    QWidget* w = list ? list->list_widget() : nullptr;
    return w ? w->window() : nullptr;
}

KeywordManagerModal::KeywordManagerModal(KeywordList* list)
    : BaseModal(top_of(list), T(qv::tr("Anahtar Kelimeler")), 560, 640, true, false),
      widget_(list ? list->list_widget() : nullptr),
      list_(list) {
    setAttribute(Qt::WA_DeleteOnClose, true);
    setMinimumSize(440, 480 + (uses_custom_bar() ? TITLE_H : 0));

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(lab(T(qv::tr("Anahtar Kelimeler")), 15, 600, "ink"));
    header->addStretch(1);
    count_ = lab({}, 12, 500, "sub");
    header->addWidget(count_);
    body_layout->addLayout(header);

    QLabel* help = lab(T(qv::tr("Yazıp Enter'a bas — virgül veya satırla toplu ekleyebilirsin. Uzun kelimeler burada tam "
                         "görünür; yanındaki Sil ile kaldır.")),
                       12, 400, "sub", true);
    body_layout->addWidget(help);

    auto* add_card = new QFrame(body);
    add_card->setObjectName("KwmAddCard");
    themed(add_card, [] {
        return QString("QFrame#KwmAddCard{background:%1;border:1px solid %2;border-radius:10px;}")
            .arg(c("card"), c("line"));
    });
    auto* add_row = new QHBoxLayout(add_card);
    add_row->setContentsMargins(10, 10, 10, 10);
    add_row->setSpacing(8);
    input_ = new QLineEdit(add_card);
    input_->setObjectName("KwmInput");
    input_->setFixedHeight(32);
    input_->setFont(qfont(13));
    input_->setPlaceholderText(T(qv::tr("örn: dağıtım firması, toptan gıda, e-ticaret …")));
    themed(input_, [] {
        return QString("QLineEdit#KwmInput{background:%1;color:%2;border:1px solid %3;border-radius:8px;"
                       "padding:0 8px;}QLineEdit#KwmInput:focus{border-color:%4;}")
            .arg(c("input"), c("ink"), c("line"), c("brand"));
    });
    connect(input_, &QLineEdit::returnPressed, this, &KeywordManagerModal::add_from_input);
    add_row->addWidget(input_, 1);
    // The source text carries a full-width plus for the older look; the button shows the add icon instead.
    QString add_text = T(qv::tr("＋ Ekle"));
    add_text.remove(QChar(0xFF0B));
    VButton* add_btn = brand_btn(add_text.trimmed(), "ADD", 32);
    connect(add_btn, &QPushButton::clicked, this, &KeywordManagerModal::add_from_input);
    add_row->addWidget(add_btn);
    body_layout->addWidget(add_card);

    scroll_ = new QScrollArea(body);
    scroll_->setObjectName("KwmList");
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    themed(scroll_, [] {
        return QString("QScrollArea#KwmList{background:%1;border:1px solid %2;border-radius:10px;}"
                       "QScrollArea#KwmList > QWidget > QWidget{background:transparent;}"
                       "QScrollArea#KwmList QScrollBar:vertical{background:transparent;width:8px;margin:2px 0;}"
                       "QScrollArea#KwmList QScrollBar::handle:vertical{background:%2;border-radius:3px;"
                       "min-height:24px;}"
                       "QScrollArea#KwmList QScrollBar::add-line:vertical,"
                       "QScrollArea#KwmList QScrollBar::sub-line:vertical{height:0;border:none;background:none;}"
                       "QScrollArea#KwmList QScrollBar::add-page:vertical,"
                       "QScrollArea#KwmList QScrollBar::sub-page:vertical{background:none;}")
            .arg(c("card"), c("line"));
    });
    body_layout->addWidget(scroll_, 1);

    auto* foot = new QHBoxLayout;
    foot->setSpacing(8);
    VButton* clear_btn = soft_btn(T(qv::tr("Tümünü Temizle")), "DELETE", 32, true);
    connect(clear_btn, &QPushButton::clicked, this, &KeywordManagerModal::clear_all);
    foot->addWidget(clear_btn);
    foot->addStretch(1);
    VButton* ok = brand_btn(T(qv::tr("Tamam")), {}, 32);
    ok->setMinimumWidth(100);
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    foot->addWidget(ok);
    body_layout->addLayout(foot);

    refresh();
}

KeywordList* KeywordManagerModal::bound() const { return widget_ ? list_ : nullptr; }

QList<QLabel*> KeywordManagerModal::row_labels() const {
    QList<QLabel*> out;
    if (!rows_box_) return out;
    for (QFrame* row : rows_box_->findChildren<QFrame*>("KwmRow", Qt::FindDirectChildrenOnly))
        if (auto* label = row->findChild<QLabel*>("KwmText")) out << label;
    return out;
}

void KeywordManagerModal::refresh() {
    if (!scroll_ || !count_) return;
    const QStringList words = bound() ? bound()->get_keywords() : QStringList();
    count_->setText(QString::number(words.size()) + ' ' + T(qv::tr("kelime")));

    // A fresh container replaces the old one, which is deleted on the event loop: a "Sil" press that led
    // here is still inside its own button's signal.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    auto* inner = new QWidget;
    inner->setObjectName("KwmRows");
    inner->setAttribute(Qt::WA_StyledBackground, true);
    themed(inner, rows_style);
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    if (words.isEmpty()) {
        auto* empty = new QLabel(T(qv::tr("Henüz kelime yok. Yukarıdan ekleyin.")), inner);
        empty->setObjectName("KwmEmpty");
        empty->setTextFormat(Qt::PlainText);
        empty->setFont(qfont(13));
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, 24, 0, 24);
        layout->addWidget(empty);
    }
    const QFont num_font = qfont(12, 600);
    const QFont word_font = keyword_font();
    const QFont del_font = qfont(12, 500);
    const QString del_text = T(qv::tr("Sil"));
    for (int i = 0; i < words.size(); ++i) {
        auto* row = new QFrame(inner);
        row->setObjectName("KwmRow");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 4, 6, 4);
        h->setSpacing(6);
        auto* num = new QLabel(QString::number(i + 1), row);
        num->setObjectName("KwmNum");
        num->setFont(num_font);
        num->setFixedWidth(26);
        num->setAlignment(Qt::AlignCenter);
        h->addWidget(num);
        auto* text = new QLabel(words[i], row);
        text->setObjectName("KwmText");
        text->setTextFormat(Qt::PlainText);
        text->setFont(word_font);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(text, 1);
        auto* del = new QPushButton(del_text, row);
        del->setObjectName("KwmDel");
        del->setFont(del_font);
        del->setFixedHeight(26);
        del->setMinimumWidth(52);
        del->setCursor(Qt::PointingHandCursor);
        const QString word = words[i];
        connect(del, &QPushButton::clicked, this, [this, word] {
            if (KeywordList* l = bound()) l->remove(word);
            refresh();
        });
        h->addWidget(del);
        layout->addWidget(row);
    }
    layout->addStretch(1);
    rows_box_ = inner;
    scroll_->setWidget(inner);
}

void KeywordManagerModal::remove_row(int index) {
    if (!rows_box_) return;
    const auto rows = rows_box_->findChildren<QFrame*>("KwmRow", Qt::FindDirectChildrenOnly);
    if (index < 0 || index >= rows.size()) return;
    if (auto* del = rows[index]->findChild<QPushButton*>("KwmDel")) del->click();
}

void KeywordManagerModal::add_from_input() {
    if (!input_) return;
    std::string text = pytext::strip(input_->text().toStdString());
    text = pytext::strip(text, U",");
    if (text.empty()) return;
    if (KeywordList* l = bound()) l->add(QString::fromStdString(text));
    input_->clear();
    refresh();
}

void KeywordManagerModal::clear_all() {
    if (KeywordList* l = bound()) l->clear();
    refresh();
}

void KeywordManagerModal::forget() {
    QPointer<KeywordManagerModal>& open = open_ref();
    if (open.data() == this) open.clear();
}

void KeywordManagerModal::closeEvent(QCloseEvent* event) {
    forget();
    BaseModal::closeEvent(event);
}

}  // namespace qv::keyword_manager
