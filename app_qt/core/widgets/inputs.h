#pragma once
// The kit's own input controls, written once and styled through the theme: a flow layout, a line edit and
// a search field, a check box, a checkable pill button and a painted switch. Every style rule addresses
// the control's own class, never its children.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLayout>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QRadioButton>
#include <QRectF>

class QPainter;

namespace qv::ui_kit {

// Lays its items out left to right and wraps to a new line when the width runs out; hidden widgets
// take no room. Height follows width, so a parent layout grows it as lines are added.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int h_spacing = 6, int v_spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    int horizontalSpacing() const { return h_spacing_; }
    int verticalSpacing() const { return v_spacing_; }

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int h_spacing_;
    int v_spacing_;
};

// A single-line text field in the kit's look.
class KitLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit KitLineEdit(QWidget* parent = nullptr);
};

// A line edit with a search glyph in front and a clear button.
class SearchField : public KitLineEdit {
    Q_OBJECT
public:
    explicit SearchField(QWidget* parent = nullptr);
};

// A check box in the kit's look.
class KitCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit KitCheckBox(const QString& text = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The white tick of a checked box drawn over the filled `box` (the box's outer rect). A style sheet
// that fills the indicator drops the style's own mark, so the kit draws it.
void paint_check_tick(QPainter& painter, const QRectF& box);

// A radio button in the kit's look.
class KitRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit KitRadioButton(const QString& text = {}, QWidget* parent = nullptr);
};

// A rounded, checkable pill button: soft when off, tinted in the brand colour when on.
class PillButton : public QPushButton {
    Q_OBJECT
public:
    explicit PillButton(const QString& text = {}, QWidget* parent = nullptr);
};

// An on/off switch painted as a rounded track with a round knob.
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(bool checked = false, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace qv::ui_kit
