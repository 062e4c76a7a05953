/*
 * Builds the app's message boxes, questions, input boxes, toasts and file choosers on the themed
 * widgets, with Qt's own dialogs as fallbacks. Messages, inputs and choosers first consult a
 * process-wide hook; when one is set, its answer is returned and no window opens. Titles and texts
 * are stripped of emoji before they reach either a hook or a dialog. Long unbroken words such as
 * paths get zero-width spaces so they can wrap, and labels showing them remove those spaces from
 * copies. The export helpers at the end pick a base name that overwrites nothing without consent
 * and summarise per-format results in one box.
 */
#include "app_qt/core/dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <filesystem>

#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/db_manager/contacts.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"

namespace qv::ui_kit {

namespace {

// An invisible break opportunity: wrappable inserts it, and copies from labels strip it again.
constexpr QChar ZWSP(0x200B);

// Copies of a selection in a text with added break points lose those points again, so a copied path works.
void strip_breaks_from_copies(QLabel* label) {
    // The label is the connection's context, so the connection ends with the label. Setting the
    // cleaned text fires dataChanged again, but that second round stops because the text no longer
    // contains a zero-width space.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, label, [label] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        QString copied = clipboard->text();
        if (label->hasSelectedText() && copied.contains(ZWSP)) clipboard->setText(copied.remove(ZWSP));
    });
}

// Function-local statics give each hook one process-wide slot; an empty std::function means no
// hook is set.
MessageHook& message_hook() {
    static MessageHook hook;
    return hook;
}
InputHook& input_hook() {
    static InputHook hook;
    return hook;
}
ChooserHook& chooser_hook() {
    static ChooserHook hook;
    return hook;
}

// The parent's top-level window, whether visible or not; none without a parent.
QWidget* window_of(QWidget* parent) { return parent ? parent->window() : nullptr; }

// Toasts and themed input boxes need a shown window to sit on; a hidden or missing window yields
// null.
QWidget* visible_window_of(QWidget* parent) {
    QWidget* w = window_of(parent);
    return w && w->isVisible() ? w : nullptr;
}

// Plain Qt box when the themed one cannot be built.
bool fallback_box(QWidget* parent, const QString& title, const QString& text, const QString& yes, const QString& no) {
    // A non-empty `no` makes a two-button question. It answers true only when yes was clicked, so
    // closing the box counts as no.
    if (!no.isEmpty()) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        QPushButton* y = box.addButton(yes, QMessageBox::YesRole);
        box.addButton(no, QMessageBox::NoRole);
        box.exec();
        return box.clickedButton() == y;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
    box.addButton(TR("Tamam"), QMessageBox::AcceptRole);
    box.exec();
    // An information box offers nothing to refuse, so it reports true.
    return true;
}

bool fluent(const QString& kind, QWidget* parent, const QString& title, const QString& text, const QString& yes,
            const QString& no, bool default_no) {
    // The hook gets the already-cleaned texts, the same ones the themed dialog would show.
    const MessageRequest request{kind, clean_title(title), clean_text(text), clean_title(yes), clean_title(no),
                                 default_no};
    if (const MessageHook& hook = message_hook()) return hook(request);
    // If building or running the themed dialog throws a std::exception, the same texts go to a
    // plain QMessageBox.
    try {
        MsgDialog box(window_of(parent), request.title, request.text, request.yes, request.no, default_no);
        box.exec();
        return box.answer();
    } catch (const std::exception&) {
        return fallback_box(parent, request.title, request.text, request.yes, request.no);
    }
}

// Colours of the toast kinds: accent, and its tinted background.
const char* toast_accent(const QString& kind) {
    // These are theme colour names; any other kind falls back to the brand colour.
    if (kind == "success") return "green";
    if (kind == "warn") return "amber";
    if (kind == "error") return "red";
    return "brand";
}

void hbox_right(QVBoxLayout* layout, std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    // Null entries are skipped, so an optional button such as an absent no button can be passed as
    // it is.
    for (QWidget* w : widgets)
        if (w) row->addWidget(w);
    layout->addLayout(row);
}

std::optional<QString> chooser(const ChooserRequest& request, const std::function<QString()>& native) {
    // A hook's answer is returned unchanged, even an empty one; only the native dialog's empty
    // result, which means cancel, becomes nullopt.
    if (const ChooserHook& hook = chooser_hook()) return hook(request);
    QString path = native();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

}  // namespace

// ---- ToastBar ----

ToastBar::ToastBar(QWidget* host, const QString& title, const QString& text, const QString& kind, int ms, Look look)
    : QFrame(host), floating_(look.floating) {
    // The ID selector in the stylesheet below matches only this frame, so child labels and buttons
    // do not take its border.
    setObjectName("QvToast");
    setAttribute(Qt::WA_StyledBackground, true);
    const QString accent = toast_accent(kind);
    themed(this, [accent] {
        return QString("#QvToast{background:%1;border:1px solid %2;border-left:4px solid %3;border-radius:8px;}")
            .arg(c("card"), c("line"), c(accent));
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    QLabel* title_label = title.isEmpty() ? nullptr : lab(title, 12, 600, "ink");
    if (title_label) row->addWidget(title_label);
    text_label = lab({}, 12, 400, "ink", true);
    row->addWidget(text_label, 1);
    VButton* close = nullptr;
    if (look.closable) {
        close = soft_btn({}, "CLOSE", 24);
        row->addWidget(close, 0, Qt::AlignTop);
        // The close button ends the toast with deleteLater, the same way the timer does.
        connect(close, &QPushButton::clicked, this, &QWidget::deleteLater);
    }
    if (!floating_) {
        // A bar in a layout takes the layout's width and wraps there.
        text_label->setText(text);
        // A non-positive ms keeps the bar until it is closed or its parent goes.
        if (ms > 0) QTimer::singleShot(ms, this, &QWidget::deleteLater);
        return;
    }
    // The text takes the room it needs on one line and wraps only beyond the bar's 420 px; a wrapped
    // label's own size hint would wrap even a short text.
    const int room = kMaxWidth - 12 - 8 - (title_label ? title_label->sizeHint().width() + 8 : 0) -
                     (close ? close->sizeHint().width() + 8 : 0);
    const QFontMetrics metrics(text_label->font());
    // Words wider than the room get break points. For example, a 60 px title and a 24 px close
    // button leave 420 − 12 − 8 − 68 − 32 = 300 px for the text.
    text_label->setText(wrappable(text, metrics, room));
    strip_breaks_from_copies(text_label);
    int widest = 0;
    for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    // The minimum width is the widest line plus one pixel, capped at the room, so a short text
    // keeps one line and a longer one wraps at the room.
    text_label->setMinimumWidth(std::min(widest + 1, room));
    setMaximumWidth(kMaxWidth);
    adjustSize();
    // Watching the host lets eventFilter re-place the toast whenever the window is resized.
    host->installEventFilter(this);
    place();
    show();
    raise();
    if (ms > 0) QTimer::singleShot(ms, this, &QWidget::deleteLater);
}

bool ToastBar::eventFilter(QObject* watched, QEvent* event) {
    // The filter never consumes the event, so the host still handles its own resize.
    if (floating_ && watched == parent() && event->type() == QEvent::Resize) place();
    return false;
}

void ToastBar::place() {
    auto* host = parentWidget();
    // The toast sits 24 px from the top and right edges; a host narrower than the toast pins it to
    // x = 0 instead of a negative x.
    move(std::max(0, host->width() - width() - 24), 24);
}

// Each setter returns the previous hook, so a caller can put it back afterwards.
MessageHook set_message_hook(MessageHook hook) { return std::exchange(message_hook(), std::move(hook)); }
InputHook set_input_hook(InputHook hook) { return std::exchange(input_hook(), std::move(hook)); }
ChooserHook set_chooser_hook(ChooserHook hook) { return std::exchange(chooser_hook(), std::move(hook)); }

QString clean_title(const QString& title) { return strip_emoji(title); }

QString wrappable(const QString& text, const QFontMetrics& metrics, int width) {
    // A long word may break first after these characters, the joints of paths, URLs and file
    // names.
    static const QString separators = QStringLiteral("\\/_.-,;:@?&=+|");
    QStringList lines = text.split('\n');
    for (QString& line : lines) {
        QString out;
        qsizetype i = 0;
        while (i < line.size()) {
            qsizetype end = i;
            // Runs of whitespace are copied unchanged, so the label's own wrapping still uses
            // them.
            if (line[i].isSpace()) {
                while (end < line.size() && line[end].isSpace()) ++end;
                out += line.mid(i, end - i);
                i = end;
                continue;
            }
            while (end < line.size() && !line[end].isSpace()) ++end;
            const QString word = line.mid(i, end - i);
            i = end;
            // Words that fit are kept whole; only words wider than `width` get zero-width spaces.
            if (metrics.horizontalAdvance(word) <= width) {
                out += word;
                continue;
            }
            // After each run of separators first; a piece that is still too wide may break anywhere.
            QStringList pieces;
            QString piece;
            for (qsizetype k = 0; k < word.size(); ++k) {
                piece += word[k];
                // A run of separators stays together and the break comes after its last one. For
                // example, "a//b" splits into "a//" and "b", not "a/", "/" and "b".
                const bool next_is_separator = k + 1 < word.size() && separators.contains(word[k + 1]);
                if (separators.contains(word[k]) && !next_is_separator) {
                    pieces << piece;
                    piece.clear();
                }
            }
            if (!piece.isEmpty()) pieces << piece;
            for (QString& p : pieces) {
                if (metrics.horizontalAdvance(p) <= width) continue;
                // A piece that is still too wide gets a break between every pair of grapheme
                // clusters, so a combined letter or emoji is never cut inside.
                QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, p);
                QString split;
                qsizetype from = 0;
                // Boundaries are taken from the start of the piece to its end; a zero-width space
                // goes before each cluster except the first.
                for (qsizetype to = graphemes.toNextBoundary(); to != -1; to = graphemes.toNextBoundary()) {
                    if (from > 0) split += ZWSP;
                    split += p.mid(from, to - from);
                    from = to;
                }
                p = split;
            }
            // Pieces are joined with zero-width spaces, and the lines are later rejoined with
            // their original newlines.
            out += pieces.join(ZWSP);
        }
        line = out;
    }
    return lines.join('\n');
}
QString clean_text(const QString& text) { return strip_emoji(text, true); }

// ---- MsgDialog ----

MsgDialog::MsgDialog(QWidget* parent, const QString& title, const QString& text, const QString& yes,
                     const QString& no, bool default_no)
    : BaseModal(parent, title, 460, 200) {
    // The label shows plain text, so markup-like characters in a message appear as written.
    label = new QLabel(body);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The text is selectable so paths can be copied; strip_breaks_from_copies then removes the
    // inserted breaks.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(qfont(13));
    // A word wider than the box (a Windows path, which has no break point) would be cut off at its edge.
    label->setText(wrappable(text, QFontMetrics(label->font()), 420));
    strip_breaks_from_copies(label);
    themed(label, [] { return QString("QLabel{color:%1;background:transparent;}").arg(c("ink")); });
    body_layout->addWidget(label, 1);

    if (!no.isEmpty()) {
        no_btn = soft_btn(no, {}, 34);
        connect(no_btn, &QPushButton::clicked, this, &QDialog::reject);
    }
    yes_btn = brand_btn(yes, {}, 34);
    yes_btn->setMinimumWidth(110);
    connect(yes_btn, &QPushButton::clicked, this, [this] {
        // Only this button sets yes_pressed_; the no button, Escape or the window's close box all
        // reject and leave it false.
        yes_pressed_ = true;
        accept();
    });
    hbox_right(body_layout, {no_btn, yes_btn});
    // The no button is the default only when default_no is set and a no button exists; otherwise
    // yes is, so Enter picks it.
    VButton* def = default_no && no_btn ? no_btn : yes_btn;
    for (VButton* b : {no_btn, yes_btn}) {
        if (!b) continue;
        b->setAutoDefault(b == def);
        b->setDefault(b == def);
    }
    def->setFocus();

    // Fit the height to the wrapped text, between 200 and 640.
    setMinimumSize(0, 0);
    // Earlier size limits are lifted so the size hint below is not clamped before the fixed size
    // is set.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The dialog's hint is corrected by the label's extra height when wrapped at 420 px. With a
    // hint of 180, a label hint of 20 and a wrapped height of 100, needed is 260, then capped at
    // 640.
    const int needed = std::max(200, sizeHint().height() + label->heightForWidth(420) - label->sizeHint().height());
    setFixedSize(460, std::min(needed, 640));
}

// ---- InputBox ----

InputBox::InputBox(QWidget* parent, const QString& title, const QString& label_text, bool is_int)
    : BaseModal(parent, title, 440, 210) {
    // An empty label text adds no label above the field.
    if (!label_text.isEmpty()) body_layout->addWidget(lab(label_text, 12, 400, "sub", true));
    QWidget* field = nullptr;
    if (is_int) {
        // The range and value come from the caller once the box is built.
        spin = num_spin(0, 0, 0, 1, 0);
        field = spin;
    } else {
        line = new QLineEdit(body);
        line->setFont(qfont(13));
        // Enter in the text field accepts, the same as pressing OK.
        connect(line, &QLineEdit::returnPressed, this, &QDialog::accept);
        field = line;
    }
    field->setMinimumHeight(34);
    body_layout->addWidget(field);
    body_layout->addStretch(1);
    cancel_btn = soft_btn(TR("İptal"), {}, 34);
    // Cancel never becomes the default button when it has focus, so Enter keeps accepting.
    cancel_btn->setAutoDefault(false);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    ok_btn = brand_btn(TR("Tamam"), {}, 34);
    ok_btn->setMinimumWidth(110);
    ok_btn->setDefault(true);
    connect(ok_btn, &QPushButton::clicked, this, &QDialog::accept);
    hbox_right(body_layout, {cancel_btn, ok_btn});
    field->setFocus();
}

// ---- operations ----

void info(QWidget* parent, const QString& title, const QString& text) {
    // An empty `no` gives a single-button information box.
    fluent("info", parent, title, text, TR("Tamam"), {}, false);
}

void warn(QWidget* parent, const QString& title, const QString& text) {
    // Empty titles get the generic warning or error title.
    fluent("warn", parent, title.isEmpty() ? TR("Uyarı") : title, text, TR("Tamam"), {}, false);
}

void error(QWidget* parent, const QString& title, const QString& text) {
    fluent("error", parent, title.isEmpty() ? TR("Hata") : title, text, TR("Tamam"), {}, false);
}

bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& yes, const QString& no,
             bool default_no) {
    // Empty button texts are replaced with the standard yes and no words.
    return fluent("confirm", parent, title, text, yes.isEmpty() ? TR("Evet") : yes, no.isEmpty() ? TR("Hayır") : no,
                  default_no);
}

QWidget* toast(QWidget* parent, const QString& text, const QString& kind, const QString& title, int ms) {
    // Without a visible window the toast is not shown and null is returned.
    QWidget* host = visible_window_of(parent);
    if (!host) return nullptr;
    // Any unknown kind becomes info, which toast_accent draws in the brand colour.
    const QString k = (kind == "success" || kind == "warn" || kind == "error") ? kind : QString("info");
    return new ToastBar(host, clean_title(title), clean_text(text), k, ms);
}

namespace {

std::optional<QString> ask(QWidget* parent, const QString& title, const QString& label, bool is_int,
                           const QString& default_, const QString& placeholder, int minimum, int maximum) {
    // MessageRequest is reused here: the label goes into text and the default value into yes.
    const MessageRequest request{is_int ? "ask_int" : "ask_text", clean_title(title), clean_title(label), default_,
                                 {}, false};
    if (const InputHook& hook = input_hook()) return hook(request);
    QWidget* host = visible_window_of(parent);
    // Without a visible window, Qt's own input dialogs open with no parent.
    if (!host) {
        bool ok = false;
        QString value;
        if (is_int)
            value = QString::number(QInputDialog::getInt(nullptr, request.title, request.text, default_.toInt(),
                                                         minimum, maximum, 1, &ok));
        else
            value = QInputDialog::getText(nullptr, request.title, request.text, QLineEdit::Normal, default_, &ok);
        if (!ok) return std::nullopt;
        return value;
    }
    InputBox box(host, request.title, request.text, is_int);
    if (is_int) {
        box.spin->setRange(minimum, maximum);
        box.spin->setValue(default_.toInt());
    } else {
        box.line->setText(default_);
        box.line->setPlaceholderText(placeholder);
    }
    // Cancel or close gives nullopt; otherwise the number or text is returned as a string.
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    return is_int ? QString::number(box.spin->value()) : box.line->text();
}

}  // namespace

std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label, const QString& default_,
                                const QString& placeholder) {
    return ask(parent, title, label, false, default_, placeholder, 0, 0);
}

std::optional<int> ask_int(QWidget* parent, const QString& title, const QString& label, int default_, int minimum,
                           int maximum) {
    // A hook may return any text. A value that is not an integer gives nullopt, and an
    // out-of-range number is clamped: 150 with a maximum of 100 gives 100.
    auto value = ask(parent, title, label, true, QString::number(default_), {}, minimum, maximum);
    if (!value) return std::nullopt;
    bool ok = false;
    const int n = value->toInt(&ok);
    if (!ok) return std::nullopt;
    return std::clamp(n, minimum, maximum);
}

void show_no_internet(QWidget* parent) { error(parent, TR(NO_INTERNET_TITLE), TR(NO_INTERNET_MSG)); }

bool require_internet(QWidget* parent, double timeout) {
    // An empty or missing stored host falls back to DEFAULT_PROBE_HOST.
    const std::string host = qv::db_manager::get_setting("dns_probe_host").value_or("");
    const bool online =
        qv::paths::check_internet(timeout, host.empty() ? qv::paths::DEFAULT_PROBE_HOST : std::string_view(host));
    if (!online) show_no_internet(parent);
    return online;
}

std::optional<QString> choose_save_file(QWidget* parent, const QString& title, const QString& default_name,
                                        const QString& filters, QString* selected_filter) {
    // Without selected_filter this is a plain chooser; with it, the first filter is preset as the
    // selection.
    if (!selected_filter)
        return chooser({"save", title, default_name, filters},
                       [&] { return QFileDialog::getSaveFileName(parent, title, default_name, filters); });
    *selected_filter = filters.section(QStringLiteral(";;"), 0, 0);
    if (const ChooserHook& hook = chooser_hook()) {
        std::optional<QString> answer = hook({"save", title, default_name, filters});
        // A hook can answer "path\nfilter" to report the chosen filter too; an answer without a
        // newline keeps the preset first filter.
        if (answer && answer->contains(QLatin1Char('\n'))) {
            *selected_filter = answer->section(QLatin1Char('\n'), 1, 1);
            *answer = answer->section(QLatin1Char('\n'), 0, 0);
        }
        return answer;
    }
    const QString path = QFileDialog::getSaveFileName(parent, title, default_name, filters, selected_filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> choose_open_file(QWidget* parent, const QString& title, const QString& filters) {
    return chooser({"open", title, {}, filters},
                   [&] { return QFileDialog::getOpenFileName(parent, title, QString(), filters); });
}

QStringList choose_open_files(QWidget* parent, const QString& title, const QString& filters) {
    if (const ChooserHook& hook = chooser_hook()) {
        const std::optional<QString> answer = hook({"open_files", title, {}, filters});
        // The hook lists the files one per line; empty lines are dropped, and a cancelled hook
        // gives an empty list.
        return answer ? answer->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
    }
    return QFileDialog::getOpenFileNames(parent, title, QString(), filters);
}

std::optional<QString> choose_dir(QWidget* parent, const QString& title) {
    return chooser({"dir", title, {}, {}}, [&] { return QFileDialog::getExistingDirectory(parent, title); });
}

namespace {

std::filesystem::path fs_path(const QString& s) {
    // The conversion goes through UTF-8 both ways, so non-ASCII names are not passed through a
    // local 8-bit encoding.
    const QByteArray u = s.toUtf8();
    return std::filesystem::path(std::u8string(u.begin(), u.end()));
}

QString q(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(u.data()), static_cast<qsizetype>(u.size()));
}

std::vector<std::filesystem::path> existing_targets(const QString& folder, const QString& base) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // export_all_paths gives one path per format, and only paths that already exist are returned;
    // a failing exists check counts as absent.
    for (const auto& [ext, path] : qv::export_manager::export_all_paths(fs_path(folder), base.toStdString()))
        if (std::filesystem::exists(path, ec)) found.push_back(path);
    return found;
}

}  // namespace

QString export_all_base(QWidget* parent, const QString& folder, const QString& base) {
    const auto existing = existing_targets(folder, base);
    if (existing.empty()) return base;
    QStringList names;
    for (const auto& p : existing) names << q(p.filename());
    const QString question = TR("Bu klasörde aynı adlı dosyalar var:") + "\n\n" + names.join('\n') + "\n\n" +
                             TR("Üzerine yazılsın mı?");
    // Overwriting keeps the base name. Otherwise the first suffix from _2 upward with no existing
    // file in any format is used: with report and report_2 taken, report_3 is returned.
    if (confirm(parent, TR("Dosyalar zaten var"), question, TR("Üzerine yaz"), TR("Yeni adla kaydet"))) return base;
    for (int i = 2;; ++i) {
        const QString candidate = base + "_" + QString::number(i);
        if (existing_targets(folder, candidate).empty()) return candidate;
    }
}

bool report_export_all(QWidget* parent, const qv::export_manager::FormatMap& results, std::optional<long long> n,
                       const QStringList& skipped) {
    // Every format gets a line, either its result text or its failure message.
    const auto failed = qv::export_manager::export_all_failed(results);
    QStringList lines;
    for (const auto& [ext, value] : results) {
        const QString fmt = QString::fromStdString(ext).toUpper();
        auto hit = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.first == ext; });
        if (hit != failed.end())
            lines << fmt + ": " + TR("BAŞARISIZ") + " — " + QString::fromStdString(hit->second);
        else
            lines << fmt + ": " + QString::fromStdString(value);
    }
    for (const QString& ext : skipped) lines << ext.toUpper() + ": " + TR("atlandı");
    QString head;
    // The count heading appears only when n is given.
    if (n)
        head = QString::fromStdString(qv::tr("{n} kayıt aktarıldı:", {{"n", std::to_string(*n)}})) + "\n\n";
    // Any failed format turns the summary into a warning and the result into false, and the number
    // of failures leads the text.
    if (!failed.empty()) {
        const QString first =
            QString::fromStdString(qv::tr("{k} biçim kaydedilemedi.", {{"k", std::to_string(failed.size())}}));
        warn(parent, TR("Uyarı"), first + "\n\n" + head + lines.join('\n'));
        return false;
    }
    info(parent, TR("Başarılı"), head + lines.join('\n'));
    return true;
}

}  // namespace qv::ui_kit
