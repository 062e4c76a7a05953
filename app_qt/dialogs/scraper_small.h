#pragma once
// Two small modal dialogs of the search form: the information dialog of a scan mode, made of titled
// cards, and the question how many businesses a run started by the AI assistant shall collect.
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "app_qt/core/modal.h"

namespace qv::scraper_small {

// One card of the information dialog. The colour is the form's; the card draws its heading in the
// palette's secondary text colour and shows the colour as a thin stripe at its left.
struct ModeSection {
    QString heading;
    QString color;
    QStringList lines;
};

// Lifts the dialog's size limits, lets its layout settle and fixes its size to `width` and the larger of
// 200 px and the height its layout needs at that width. `height` is only where the dialog started.
void fit_height(QDialog* dialog, int width, int height);

class ModeInfoModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    ModeInfoModal(QWidget* parent, const QString& title, const QString& subtitle,
                  const std::vector<ModeSection>& sections, int height = 520);
};

// The number the count dialog reads: ASCII digits after an optional sign, surrounding blanks ignored.
// Empty text, anything else, an overflow, and 0 or less give 500.
std::int64_t parse_count(const QString& text);

class CountDialog : public ui_kit::BaseModal {
    Q_OBJECT
public:
    explicit CountDialog(QWidget* parent);

    // None when closed without starting; "unlimited" or "limited" after "Başlat".
    std::optional<QString> result_mode;
    std::int64_t result_count = 500;

    QRadioButton* all_radio() const { return all_; }
    QRadioButton* limited_radio() const { return limited_; }
    QLineEdit* count_input() const { return input_; }
    // What "Başlat" does.
    void start();

private:
    QRadioButton* all_ = nullptr;
    QRadioButton* limited_ = nullptr;
    QLineEdit* input_ = nullptr;
};

}  // namespace qv::scraper_small
