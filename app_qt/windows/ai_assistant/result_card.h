#pragma once
// The card that shows one answer of the AI assistant: the answer cleaned by the query planning, its place,
// its keywords as removable chips, the service's note and the planning's remarks, and the two buttons that
// hand the criteria to the search form.
#include <QFrame>
#include <QPointer>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/core/widgets/buttons.h"

class QLabel;
class QWidget;

namespace qv::ai_assistant {

// (clean result, report). In the live chat, a Turkish answer with one city and no district takes the first
// district of that city named as a place in the user's last message. A failure gives the data unchanged
// and an empty report.
std::pair<Json, Json> sanitize(const Json& data, bool live, std::string_view last_user_message);

// The planning's remarks for the user, in order; `district` is the card's district (null when none).
std::vector<std::string> sanitize_notes(const Json& report, const Json& district);

// The card's keywords: a list (a single value counts as one item) trimmed, empty ones and exact repeats
// dropped.
std::vector<std::string> card_keywords(const Json& keywords);

// A place value as shown: a list joined by ", ", a text as it is, "" for none.
std::string place_text(const Json& value);

// True when "Onayla ve Başlat" may start the scan: the report names no unknown country and no unknown city.
bool may_start(const Json& report);

// Hands (auto_start, clean map with the card's keywords) to the dialog.
using ApplyFn = std::function<void(bool auto_start, const Json& data)>;

class ResultCard : public QFrame {
    Q_OBJECT
public:
    // `live` false: an archived chat (fixed chips, only "Onayla").
    ResultCard(const Json& data, bool live, std::string_view last_user_message, ApplyFn apply,
               QWidget* parent = nullptr);

    const std::vector<std::string>& keywords() const { return keywords_; }
    const Json& clean() const { return clean_; }
    // Removes the keyword and redraws the chips on the next turn of the event loop.
    void remove_keyword(const std::string& keyword);

    ui_kit::VButton* apply_btn = nullptr;        // "Onayla"
    ui_kit::VButton* apply_start_btn = nullptr;  // "Onayla ve Başlat", live chat only
    QLabel* location_label = nullptr;
    std::vector<QLabel*> remark_labels;
    QWidget* chip_box = nullptr;

private:
    void redraw_chips();
    Json with_keywords() const;

    Json clean_;
    Json report_;
    bool live_;
    std::vector<std::string> keywords_;
};

}  // namespace qv::ai_assistant
