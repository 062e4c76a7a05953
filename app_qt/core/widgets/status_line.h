#pragma once
// A one-line status text: its leading symbol becomes a coloured icon, and a text too wide for the line
// is cut with an ellipsis and shown whole as the tool tip.
#include <QLabel>
#include <QWidget>

#include "app_qt/core/widgets/labels.h"

namespace qv::ui_kit {

class StatusLine : public QWidget {
    Q_OBJECT
public:
    explicit StatusLine(const QString& text = {}, int size = 12, const QString& color = "sub",
                        QWidget* parent = nullptr);

    void setText(const QString& text);
    // The full clean text, without the leading symbol.
    const QString& text() const { return text_; }
    void setFont(const QFont& font);

    FIcon* icon() const { return icon_; }
    QLabel* label() const { return label_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void lay_out();

    QString text_;
    QString color_;
    FIcon* icon_;
    QLabel* label_;
};

}  // namespace qv::ui_kit
