/*
 * Builds the system information dialog from a JSON map of machine facts. Each missing or
 * wrong-typed entry falls back to a default. build() lays out a header strip, three fact boxes, an
 * advice box with the recommended worker counts, and a manual box whose slider runs from 1 to the
 * maximum concurrency. The slider drives set_selection, which rewrites the selection line and
 * picks its tone relative to recommended_. The footer's two apply actions hand the caller's
 * callback either no value (automatic) or the slider's value, and then accept.
 */
#include "app_qt/dialogs/system_info.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "app/common/i18n.h"
#include "app/system_detector/system_detector.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::system_info {

using namespace qv::ui_kit;

namespace {

QLabel* plain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A number is cast toward zero, so 7.9 gives 7; a missing key or a non-number, such as a string
// "8", gives the fallback.
int int_of(const Json& info, const char* key, int fallback) {
    const auto it = info.find(key);
    if (it == info.end() || !it->is_number()) return fallback;
    return static_cast<int>(it->get<double>());
}

double real_of(const Json& info, const char* key) {
    const auto it = info.find(key);
    return it != info.end() && it->is_number() ? it->get<double>() : 0.0;
}

QString gb(double value) { return QString::number(value, 'f', 1) + QStringLiteral(" GB"); }

QFrame* framed(QWidget* parent, const QString& name, std::function<QString()> style) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    themed(frame, std::move(style));
    return frame;
}

QString boxed(const QString& name) {
    return QString("QFrame#%1{background:%2;border:1px solid %3;border-radius:8px;}").arg(name, c("card"), c("line"));
}

}  // namespace

// The pool and page counts come from the system detector. If they were 2 and 4, the result would
// be " (2 tarayıcı × 4 sayfa)", with a leading space so it can be appended directly after the
// search word.
QString layout_text(int workers, bool fallback_engine) {
    if (fallback_engine) return {};
    try {
        const auto [pool, pages] = system_detector::engine_layout(workers);
        return QString(" (%1 %2 × %3 %4)").arg(pool).arg(T(qv::tr("tarayıcı"))).arg(pages).arg(T(qv::tr("sayfa")));
    } catch (...) {
        return {};
    }
}

SystemInfoModal::SystemInfoModal(QWidget* parent, std::optional<int> current_override, ApplyFn on_apply)
    : SystemInfoModal(parent, system_detector::get_system_info(), current_override, std::move(on_apply)) {}

SystemInfoModal::SystemInfoModal(QWidget* parent, const Json& info, std::optional<int> current_override,
                                 ApplyFn on_apply)
    : BaseModal(parent, T(qv::tr("Sistem Bilgisi & Performans Seviyesi")), 560, 520), on_apply_(std::move(on_apply)) {
    // A non-object value, such as null or an array, is read as an empty map, so every fact takes
    // its default: 0 CPUs, 0.0 GB, recommendation 4, maximum 12.
    build(info.is_object() ? info : Json::object(), current_override);
}

void SystemInfoModal::build(const Json& info, std::optional<int> current_override) {
    const int cpu = int_of(info, "cpu_count", 0);
    const double ram = real_of(info, "ram_gb");
    const double free_ram = real_of(info, "free_ram_gb");
    // recommended_ must be read before `full`, because it serves as the fallback for
    // "recommended_full".
    recommended_ = int_of(info, "recommended_concurrency", 4);
    const int full = int_of(info, "recommended_full", recommended_);
    // The slider's range is 1..max_workers, so the maximum is raised to at least 1; a 0 or
    // negative entry would otherwise leave an empty range.
    const int max_workers = std::max(1, int_of(info, "max_concurrency", 12));
    const auto engine_it = info.find("engine");
    const std::string engine =
        engine_it != info.end() && engine_it->is_string() ? engine_it->get<std::string>() : "current";
    fallback_ = engine == system_detector::ENGINE_FALLBACK;
    const QString searches = T(qv::tr("eşzamanlı arama"));

    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(0);

    QFrame* strip = framed(body, "SysHeader", [] {
        return QString("QFrame#SysHeader{background:%1;border:none;border-bottom:1px solid %2;}")
            .arg(c("card"), c("line"));
    });
    strip->setFixedHeight(50);
    auto* strip_row = new QHBoxLayout(strip);
    strip_row->setContentsMargins(16, 0, 16, 0);
    strip_row->setSpacing(8);
    strip_row->addWidget(new FIcon("SPEED_HIGH", 16, "brand", strip));
    strip_row->addWidget(plain(lab(strip_emoji(T(qv::tr("Sistem Bilgisi & Performans"))), 15, 600, "ink")));
    strip_row->addStretch(1);
    body_layout->addWidget(strip);

    auto* content = new QWidget(body);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 12, 16, 8);
    col->setSpacing(8);

    auto* facts = new QHBoxLayout;
    facts->setSpacing(8);
    const std::pair<QString, QString> fact_rows[] = {
        {T(qv::tr("CPU Çekirdek")), QString::number(cpu)},
        {T(qv::tr("Toplam RAM")), gb(ram)},
        {T(qv::tr("Boş RAM")), gb(free_ram)},
    };
    int n = 0;
    for (const auto& [label, value] : fact_rows) {
        const QString name = QString("SysFact%1").arg(++n);
        // The numbered names (SysFact1..3) keep each box's stylesheet selector from matching its
        // siblings.
        QFrame* fact = framed(content, name, [name] { return boxed(name); });
        auto* v = new QVBoxLayout(fact);
        v->setContentsMargins(8, 10, 8, 10);
        v->setSpacing(2);
        v->addWidget(plain(lab(label, 12, 400, "sub", false, Qt::AlignCenter)));
        v->addWidget(plain(lab(value, 18, 600, "ink", false, Qt::AlignCenter)));
        facts->addWidget(fact, 1);
    }
    col->addLayout(facts);

    QFrame* advice = framed(content, "SysAdvice", [] {
        return QString("QFrame#SysAdvice{background:%1;border:1px solid %2;border-radius:8px;}")
            .arg(tint("green", 0.07), tint("green", 0.30));
    });
    auto* av = new QVBoxLayout(advice);
    av->setContentsMargins(12, 10, 12, 10);
    av->setSpacing(3);
    auto* advice_head = new QHBoxLayout;
    advice_head->setSpacing(6);
    advice_head->addWidget(new FIcon("ACCEPT", 13, "green_txt", advice));
    advice_head->addWidget(plain(lab(strip_emoji(T(qv::tr("OTOMATİK ÖNERİ"))), 11, 600, "green_txt")));
    advice_head->addStretch(1);
    av->addLayout(advice_head);
    const QString machine_class = T(qv::tr(system_detector::describe_machine_class(recommended_)));
    recommendation_ = plain(lab(QString("%1 %2  ·  %3").arg(recommended_).arg(searches, machine_class), 14, 600,
                                "ink", true));
    av->addWidget(recommendation_);
    // Each single-argument arg() fills the lowest remaining placeholder, and the multi-argument
    // calls fill the next ones in order. So the name and recommended_ go into %1 and %2, %3–%5 get
    // the search word, its layout and the full-data name, and `full` and its words go into %6–%8.
    modes_ = plain(lab(QString("%1: %2 %3%4   ·   %5: %6 %7%8")
                           .arg(T(qv::tr("Hızlı Mod")))
                           .arg(recommended_)
                           .arg(searches, layout_text(recommended_, fallback_), T(qv::tr("Tam Veri")))
                           .arg(full)
                           .arg(searches, layout_text(full, fallback_)),
                       12, 500, "ink", true));
    av->addWidget(modes_);
    av->addWidget(plain(lab(T(qv::tr("Sistem donanımınıza göre en uygun değer otomatik seçildi. Bu değer hem stabilite hem "
                              "hız için optimize edildi.")),
                            12, 400, "sub", true)));
    // The note exists only on the fallback engine; elsewhere fallback_note_ stays null, as the
    // accessor promises.
    if (fallback_) {
        fallback_note_ = plain(lab(T(qv::tr("Bu bilgisayarda önceki tarama bileşeni kullanılıyor (Tam Veri en fazla 4 "
                                     "eşzamanlı arama).")),
                                   12, 400, "amber", true));
        av->addWidget(fallback_note_);
    }
    col->addWidget(advice);

    QFrame* manual = framed(content, "SysManual", [] { return boxed("SysManual"); });
    auto* mv = new QVBoxLayout(manual);
    mv->setContentsMargins(12, 10, 12, 10);
    mv->setSpacing(5);
    auto* manual_head = new QHBoxLayout;
    manual_head->setSpacing(6);
    manual_head->addWidget(new FIcon("SETTING", 13, "sub", manual));
    manual_head->addWidget(plain(lab(strip_emoji(T(qv::tr("MANUEL SEVİYE (İLERİ KULLANICI)"))), 11, 600, "sub")));
    manual_head->addStretch(1);
    mv->addLayout(manual_head);
    auto* warning = new QLabel(T(qv::tr("Daha yüksek değer = daha hızlı ama bilgisayar yavaşlayabilir + Google ban riski "
                                 "artar. Daha düşük = daha stabil ama yavaş. Otomatik öneriyi değiştirmeniz "
                                 "önerilmez.")),
                               manual);
    warning->setObjectName("SysWarning");
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    QFont italic = qfont(12);
    italic.setItalic(true);
    warning->setFont(italic);
    themed(warning, [] {
        // The warning uses fixed amber shades chosen by the dark or light theme, not a palette
        // key.
        return QString("QLabel#SysWarning{color:%1;background:transparent;}").arg(is_dark() ? "#fbbf24" : "#B45309");
    });
    mv->addWidget(warning);
    selection_ = new QLabel(manual);
    selection_->setObjectName("SysSelection");
    selection_->setTextFormat(Qt::PlainText);
    selection_->setFont(qfont(13, 600));
    themed(selection_, [this] {
        // This style reads tone_ when it runs, so it repeats whatever tone the last set_selection
        // chose.
        return QString("QLabel#SysSelection{color:%1;background:transparent;}").arg(c(tone_));
    });
    mv->addWidget(selection_);
    slider_ = new QSlider(Qt::Horizontal, manual);
    slider_->setRange(1, max_workers);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    // QSlider clamps the value into its range, so an override above max_workers shows as
    // max_workers, and one below 1 shows as 1.
    slider_->setValue(current_override ? *current_override : recommended_);
    mv->addWidget(slider_);
    col->addWidget(manual);
    col->addStretch(1);
    body_layout->addWidget(content, 1);

    // The first line is drawn without a remark and in the "ink" tone. The slot is connected only
    // afterwards, so the setValue above never ran on_slider.
    set_selection(slider_->value(), false);
    connect(slider_, &QSlider::valueChanged, this, &SystemInfoModal::on_slider);

    add_footer_button(T(qv::tr("İptal")), [this] { reject(); });
    add_footer_button(T(qv::tr("Seçili Değeri Uygula")), [this] { apply_selected(); }, "ghost", NamedIcon(), true);
    add_footer_button(T(qv::tr("Otomatik Kullan (Önerilen)")), [this] { apply_automatic(); }, "primary", NamedIcon("ACCEPT"));
}

// Worked example with recommended_ 4: a value of 6 gets the "above" remark in amber, 4 gets the
// recommendation remark in green, and 2 gets no remark and stays ink.
void SystemInfoModal::set_selection(int value, bool with_remark) {
    QString remark;
    tone_ = QStringLiteral("ink");
    if (with_remark) {
        if (value > recommended_) {
            remark = T(qv::tr("otomatik önerinin üstünde"));
            tone_ = QStringLiteral("amber");
        } else if (value == recommended_) {
            remark = T(qv::tr("otomatik öneri"));
            tone_ = QStringLiteral("green");
        }
    }
    QString text = QString("%1 %2 %3%4").arg(T(qv::tr("Seçili:"))).arg(value).arg(T(qv::tr("eşzamanlı arama")), layout_text(value, fallback_));
    if (!remark.isEmpty()) text += ' ' + remark;
    // simplified() trims the leading space of the layout text and collapses the doubled spaces
    // left when the layout text is empty.
    selection_->setText(text.simplified());
    // The new tone's style is applied right away, so the colour changes as the slider moves.
    selection_->setStyleSheet(QString("QLabel#SysSelection{color:%1;background:transparent;}").arg(c(tone_)));
}

void SystemInfoModal::on_slider(int value) { set_selection(value, true); }

void SystemInfoModal::apply_automatic() {
    // No value means automatic. The callback is optional; the dialog is accepted whether or not
    // one was given.
    if (on_apply_) on_apply_(std::nullopt);
    accept();
}

void SystemInfoModal::apply_selected() {
    // The slider's value is passed even when it equals the recommendation, so this records a
    // manual choice.
    if (on_apply_) on_apply_(slider_->value());
    accept();
}

}  // namespace qv::system_info
