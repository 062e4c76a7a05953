#pragma once
// The user guide: a non-modal window with a navigation column of sections and, on the right, the chosen
// section as a heading and one card of marked guide lines per subsection.
//
// Line markup: "▶" point, "●" bullet, "★" tip (each after optional indent); a blank line is a gap; any other
// line is plain, its leading blanks its indent, and bold when it begins "S:" or "Q:".
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>

#include <vector>

#include "app_qt/core/modal.h"
#include "app_qt/core/named_icon.h"
#include "app_qt/core/widgets/buttons.h"

namespace qv::guide {

struct GuideSubsection {
    QString title;
    QStringList lines;  // an empty line is a gap and is never translated
};

struct GuideSection {
    QString title;
    QString icon_key;  // home, search, list, globe, chat, mail, info, help
    std::vector<GuideSubsection> subsections;
};

// The guide content in the active language, translated at the time of the call.
std::vector<GuideSection> build_sections();

// The named icon of a section's icon key; an unknown key gives INFO.
ui_kit::NamedIcon section_icon(const QString& key);

// Appends the rows of one subsection's lines to a card's layout.
void render_lines(QVBoxLayout* layout, const QStringList& lines);

class GuideWindow : public ui_kit::BaseModal {
    Q_OBJECT
public:
    // Builds the window over `parent`, shows the first section, then shows, raises and activates itself.
    // The window deletes itself when closed.
    explicit GuideWindow(QWidget* parent = nullptr);

    // Displays the section at `index`; the section already on display is left as it is.
    void show_section(int index);
    // Restyles the navigation buttons for the section on display.
    void paint_nav();

    int current() const { return current_; }
    const std::vector<GuideSection>& sections() const { return sections_; }
    const std::vector<ui_kit::VButton*>& nav_buttons() const { return nav_buttons_; }
    QScrollArea* content_area() const { return content_area_; }

private:
    std::vector<GuideSection> sections_;
    int current_ = -1;
    std::vector<ui_kit::VButton*> nav_buttons_;
    QScrollArea* content_area_ = nullptr;
};

}  // namespace qv::guide
