/*
 * Builds the card widget for one AI answer. sanitize cleans the raw answer through query_builder
 * and, in the live chat, may fill in a missing district from the user's last message. The
 * constructor then derives the chip keywords, the place lines, the service note and the remark
 * lines from clean_ and report_. Both buttons hand apply a copy of clean_ whose keywords are the
 * current keywords_. Removing a chip edits keywords_ and rebuilds the chips on a later event-loop
 * turn.
 */
#include "app_qt/windows/ai_assistant/result_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/query_builder/ai_result.h"
#include "app/query_builder/query_builder.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::ai_assistant {

namespace {

using ui_kit::c;
using ui_kit::lab;

// Gives the texts under `key`, with non-text items turned into text by pyjson::text_form. A
// missing key or a non-array value gives an empty list.
std::vector<std::string> text_list(const Json& report, const char* key) {
    std::vector<std::string> out;
    const auto it = report.find(key);
    if (it == report.end() || !it->is_array()) return out;
    for (const Json& item : *it) out.push_back(item.is_string() ? item.get<std::string>() : pyjson::text_form(item));
    return out;
}

// Returns 0 when the key is missing or does not hold an array, so absent report entries count as
// empty.
std::size_t list_size(const Json& report, const char* key) {
    const auto it = report.find(key);
    return it != report.end() && it->is_array() ? it->size() : 0;
}

// Reduces a country list to its first entry, and an empty list to null, so a list of countries is
// tested by its first item only. A non-array value is returned as it is.
Json first_of(const Json& value) { return value.is_array() ? (value.empty() ? Json() : value.front()) : value; }

// Returns the same label so it can wrap a lab(...) call inline.
QLabel* italic(QLabel* label) {
    QFont font = label->font();
    font.setItalic(true);
    label->setFont(font);
    return label;
}

// A clickable "×".
class CloseMark : public QLabel {
public:
    explicit CloseMark(std::function<void()> on_click) : QLabel(QString::fromUtf8("×")), on_click_(std::move(on_click)) {
        setCursor(Qt::PointingHandCursor);
        setFont(ui_kit::qfont(15, 600));
        setContentsMargins(4, 0, 4, 0);
        setObjectName("chipClose");
        setStyleSheet(QString("#chipClose{color:%1;background:transparent;} #chipClose:hover{color:#ef4444;}").arg(c("brand")));
    }

protected:
    // Only a left click fires the callback, and an empty callback is ignored.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && on_click_) on_click_();
    }

private:
    std::function<void()> on_click_;
};

}  // namespace

std::pair<Json, Json> sanitize(const Json& data, bool live, std::string_view last_user_message) {
    try {
        auto [clean, report] = query_builder::sanitize_ai_result(data);
        const Json district = clean.value("district", Json());
        const Json country = first_of(clean.value("country", Json()));
        const Json city = clean.value("city", Json());
        // The district fill runs only when all of these hold: the chat is live, there is no
        // district, the first country is Turkey, and the city is a single non-empty text. A city
        // given as a list or a non-Turkish country skips it.
        if (live && !pyjson::truthy(district) && country.is_string() &&
            query_builder::is_turkey(country.get<std::string>()) && city.is_string() && !city.get<std::string>().empty()) {
            const auto found = query_builder::find_districts_in_text(last_user_message, city.get<std::string>());
            // When several districts are found, only the first is used.
            if (!found.empty()) {
                Json again = clean;
                again["district"] = found.front();
                // The filled-in answer is sanitized again so the added district is validated too;
                // only the keyword entries of the second report are merged, and the unknown_*
                // entries stay from the first pass.
                auto [clean2, report2] = query_builder::sanitize_ai_result(again);
                for (const char* key : {"changed_keywords", "dropped_keywords"}) {
                    // Forces the key to an array so the merge can append even when the first
                    // report lacked it.
                    if (!report[key].is_array()) report[key] = Json::array();
                    if (report2.contains(key) && report2[key].is_array()) {
                        for (const Json& item : report2[key]) report[key].push_back(item);
                    }
                }
                clean = std::move(clean2);
            }
        }
        return {std::move(clean), std::move(report)};
    } catch (const std::exception& e) {
        std::cerr << "AI result clean-up failed: " << e.what() << "\n";
        return {data, Json::object()};
    }
}

std::vector<std::string> sanitize_notes(const Json& report, const Json& district) {
    std::vector<std::string> notes;
    // Both kinds of keyword change share one note, for example 2 changed and 1 dropped keywords
    // give a count of 3.
    const std::size_t n = list_size(report, "changed_keywords") + list_size(report, "dropped_keywords");
    if (n > 0) {
        notes.push_back(qv::tr("Anahtar kelimelerden konum adları çıkarıldı ({n}); konum ayrıca seçildiği için aramaya "
                               "otomatik eklenir.",
                               {{"n", std::to_string(n)}}));
    }
    for (const auto& name : text_list(report, "unknown_countries")) {
        notes.push_back(qv::tr("'{name}' ülkesi listede bulunamadı, lütfen ülkeyi seçin.", {{"name", name}}));
    }
    for (const auto& name : text_list(report, "unknown_cities")) {
        notes.push_back(qv::tr("'{name}' konumu listede bulunamadı, lütfen şehri seçin.", {{"name", name}}));
    }
    const auto districts = text_list(report, "unknown_districts");
    if (!districts.empty()) {
        std::string note = qv::tr("Listede olmayan ilçe yok sayıldı: {names}", {{"names", pytext::join(districts, ", ")}});
        // The "whole city" suffix is added only when the card has no district.
        if (!pyjson::truthy(district)) note += " " + qv::tr("— şehrin tüm ilçeleri taranacak.");
        notes.push_back(std::move(note));
    }
    return notes;
}

std::vector<std::string> card_keywords(const Json& keywords) {
    std::vector<std::string> out;
    if (keywords.is_null()) return out;
    // A single value becomes a one-item list. For example, [" a ", "a", null, ""] gives ["a"],
    // because items are trimmed before the repeat check and the first occurrence keeps its order.
    const Json list = keywords.is_array() ? keywords : Json::array({keywords});
    for (const Json& item : list) {
        if (item.is_null()) continue;
        const std::string text = pytext::strip(item.is_string() ? item.get<std::string>() : pyjson::text_form(item));
        if (text.empty() || std::find(out.begin(), out.end(), text) != out.end()) continue;
        out.push_back(text);
    }
    return out;
}

std::string place_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_array()) {
        std::vector<std::string> parts;
        for (const Json& item : value) parts.push_back(item.is_string() ? item.get<std::string>() : pyjson::text_form(item));
        return pytext::join(parts, ", ");
    }
    return value.is_string() ? value.get<std::string>() : pyjson::text_form(value);
}

bool may_start(const Json& report) {
    return list_size(report, "unknown_countries") == 0 && list_size(report, "unknown_cities") == 0;
}

ResultCard::ResultCard(const Json& data, bool live, std::string_view last_user_message, ApplyFn apply, QWidget* parent)
    : QFrame(parent), live_(live) {
    setObjectName("aiResultCard");
    ui_kit::themed(this, [] {
        return QString("#aiResultCard{background:%1;border:1px solid %2;border-radius:12px;}").arg(c("card"), c("line"));
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 12);
    layout->setSpacing(0);
    layout->addWidget(lab(TE(qv::tr("🤖  AI Asistan")), 11, 600, "brand"));
    layout->addSpacing(6);

    std::tie(clean_, report_) = sanitize(data, live, last_user_message);
    // Replaces a non-object result with an empty object so the value() lookups below operate on an
    // object.
    if (!clean_.is_object()) clean_ = Json::object();
    keywords_ = card_keywords(clean_.value("keywords", Json()));
    const Json note = clean_.value("note", Json());
    const std::string note_text = note.is_string() ? note.get<std::string>() : std::string();

    // With no keywords the card shows only the header and the note, or a prompt for more detail,
    // and returns early. No buttons or chips are built, and apply_btn and chip_box stay null.
    if (keywords_.empty()) {
        QLabel* text = lab(note_text.empty() ? Q(qv::tr("Lütfen biraz daha detay verin (sektör + lokasyon).")) : Q(note_text),
                           13, 400, "ink", true);
        text->setTextFormat(Qt::PlainText);
        layout->addWidget(text);
        return;
    }
    std::vector<std::string> places;
    const std::pair<const char*, std::string> PLACES[] = {
        {"country", qv::tr("Ülke:")}, {"city", qv::tr("Şehir:")}, {"district", qv::tr("İlçe:")}};
    // Falsy place values are skipped. Each kept place becomes one line, for example "Şehir:"
    // followed by place_text of the city.
    for (const auto& [key, label] : PLACES) {
        const Json value = clean_.value(key, Json());
        if (!pyjson::truthy(value)) continue;
        places.push_back(label + " " + place_text(value));
    }
    if (!places.empty()) {
        layout->addWidget(lab(Q(qv::tr("Tespit Edilen Konum:")), 12, 600, "ink"));
        layout->addSpacing(2);
        location_label = lab(Q(pytext::join(places, "\n")), 13, 400, "ink", true);
        location_label->setTextFormat(Qt::PlainText);
        layout->addWidget(location_label);
        layout->addSpacing(10);
    }
    layout->addWidget(ui_kit::icon_label("TAG", TE(qv::tr("🔑  Anahtar Kelimeler:")), 12, 600, "ink"));
    layout->addSpacing(4);
    chip_box = new QWidget;
    chip_box->setAttribute(Qt::WA_TranslucentBackground);
    // redraw_chips finds this flow layout through chip_box->layout(), so it must be installed
    // before the first redraw.
    new ui_kit::FlowLayout(chip_box, 4, 4);
    layout->addWidget(chip_box);
    layout->addSpacing(10);
    redraw_chips();

    if (!note_text.empty()) {
        // Emoji are stripped only from the service note, not from the planning remarks below.
        QLabel* text = italic(lab(ui_kit::strip_emoji(Q(note_text)), 12, 400, "sub", true));
        text->setTextFormat(Qt::PlainText);
        layout->addWidget(text);
        layout->addSpacing(10);
    }
    for (const auto& remark : sanitize_notes(report_, clean_.value("district", Json()))) {
        QLabel* text = italic(lab(Q(remark), 12, 400, "sub", true));
        text->setTextFormat(Qt::PlainText);
        remark_labels.push_back(text);
        layout->addWidget(text);
        layout->addSpacing(6);
    }
    layout->addSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    const ui_kit::LeadIcon accept = ui_kit::lead_icon(Q(qv::tr("✅  Onayla")));
    apply_btn = ui_kit::soft_btn(accept.text, "ACCEPT", 32, false, 600);
    apply_btn->setMinimumWidth(120);
    connect(apply_btn, &QPushButton::clicked, this, [this, apply] {
        // Plain "Onayla" always passes auto_start false.
        if (apply) apply(false, with_keywords());
    });
    row->addWidget(apply_btn);
    if (live_) {
        const ui_kit::LeadIcon start = ui_kit::lead_icon(Q(qv::tr("🚀  Onayla ve Başlat")));
        apply_start_btn = ui_kit::brand_btn(start.text, "PLAY", 32);
        apply_start_btn->setMinimumWidth(160);
        connect(apply_start_btn, &QPushButton::clicked, this, [this, apply] {
            // may_start is checked at click time. An unknown country or city still applies the
            // criteria, but without starting the scan.
            if (apply) apply(may_start(report_), with_keywords());
        });
        row->addWidget(apply_start_btn);
    }
    row->addStretch();
    layout->addLayout(row);
}

Json ResultCard::with_keywords() const {
    Json out = clean_;
    // Rebuilds the keywords from keywords_ so that chips removed by the user are left out of what
    // the buttons hand over.
    out["keywords"] = Json::array();
    for (const auto& keyword : keywords_) out["keywords"].push_back(keyword);
    return out;
}

void ResultCard::remove_keyword(const std::string& keyword) {
    // std::erase removes every equal entry, which here is at most one because card_keywords drops
    // repeats.
    std::erase(keywords_, keyword);
    QPointer<QWidget> box(chip_box);
    // The rebuild is deferred because the click comes from a CloseMark inside a chip that the
    // rebuild removes. The QPointer skips the rebuild if chip_box is gone by then.
    QTimer::singleShot(0, this, [this, box] {
        if (box) redraw_chips();
    });
}

void ResultCard::redraw_chips() {
    QLayout* flow = chip_box->layout();
    // Empties the flow layout item by item. Widgets are released with deleteLater, so a chip whose
    // close mark is still handling its event is not destroyed under it.
    while (QLayoutItem* item = flow->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    if (keywords_.empty()) {
        // Once all chips are removed, a placeholder is shown, and the buttons then hand over an
        // empty keyword list.
        flow->addWidget(italic(lab(Q(qv::tr("(tüm anahtar kelimeler silindi)")), 12, 400, "sub")));
        return;
    }
    for (const auto& keyword : keywords_) {
        auto* chip = new QFrame;
        chip->setObjectName("aiChip");
        ui_kit::themed(chip, [] {
            return QString("#aiChip{background:%1;border:1px solid %2;border-radius:12px;}").arg(c("page"), c("line"));
        });
        auto* row = new QHBoxLayout(chip);
        // The right margin shrinks to 4 when a close mark follows the text, which happens only in
        // the live chat.
        row->setContentsMargins(9, 3, live_ ? 4 : 9, 3);
        row->setSpacing(2);
        QLabel* text = lab(Q(keyword), 12, 500, "brand");
        text->setTextFormat(Qt::PlainText);
        row->addWidget(text);
        // The keyword is captured by value so each chip removes its own text even after keywords_
        // changes.
        if (live_) row->addWidget(new CloseMark([this, keyword] { remove_keyword(keyword); }));
        flow->addWidget(chip);
    }
}

}  // namespace qv::ai_assistant
