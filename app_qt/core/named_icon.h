#pragma once
// Named icons: small glyph icons chosen by an upper-case name ("INFO", "CHEVRON_DOWN_MED", "SEARCH", ...)
// and painted in any colour argument. An unknown name paints nothing and is reported once.
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace qv::ui_kit {

class NamedIcon {
public:
    NamedIcon() = default;  // no icon
    NamedIcon(const char* name) : name_(QString::fromUtf8(name)) {}  // NOLINT: names are passed as literals
    NamedIcon(QString name) : name_(std::move(name)) {}               // NOLINT

    bool isNull() const { return name_.isEmpty(); }
    const QString& name() const { return name_; }
    // True when the name is in the icon table.
    bool known() const;

    // Paints the glyph centred in `rect`, as large as the rect's smaller side, in c(color).
    void paint(QPainter& painter, const QRectF& rect, const QString& color) const;
    // A size x size (logical pixels) pixmap at the given device pixel ratio; transparent when unknown.
    QPixmap pixmap(int size, const QString& color, qreal dpr = 1.0) const;
    // An icon that paints itself crisp at any size in c(color) as it was when the icon was made.
    QIcon icon(const QString& color) const;

    friend bool operator==(const NamedIcon& a, const NamedIcon& b) { return a.name_ == b.name_; }

private:
    QString name_;
};

// Every name of the icon table, in table order.
QStringList named_icon_names();
// The glyph's code point in the icon font, or 0 for an unknown name.
char32_t named_icon_codepoint(const QString& name);

// Registers the icon font (beside the program, else the system's) once; the family, or "" without one.
QString load_icon_font();

}  // namespace qv::ui_kit
