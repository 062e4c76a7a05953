// The send settings dialog, its speed cards and switch rows.
#include "app_qt/pages/whatsapp_page/send_settings.h"

#include <QBuffer>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <chrono>

#include "app/common/fileio.h"
#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/settings.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace pacing = whatsapp_api::pacing;
namespace store = whatsapp_api::store;
namespace engine = whatsapp_api::engine;

namespace {

// The stored values of the manual unit.
constexpr const char* kSeconds = "sn";
constexpr const char* kMinutes = "dk";

// A whole number of the settings map; `fallback` when absent, not a number, or 0.
int int_or(const Json& value, int fallback) {
    // A stored 0 counts as absent and gets the fallback. 12.7 gives 12.
    const std::optional<double> v = pacing::detail::number(value);
    return v && *v != 0 ? static_cast<int>(*v) : fallback;
}

// The whole number of a field whose trimmed text is digits only; nothing otherwise.
std::optional<qint64> digits_only(const QLineEdit* edit) {
    // Trimming means " 5 " passes. "+5", "-5" and "5.0" all give none.
    const QString text = edit->text().trimmed();
    if (text.isEmpty()) return std::nullopt;
    for (const QChar ch : text)
        if (ch < '0' || ch > '9') return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // Text of digits too long for qint64 fails toLongLong and gives none.
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QLineEdit* number_edit(int lo, int hi, const QString& placeholder) {
    auto* edit = new KitLineEdit;
    edit->setFixedHeight(32);
    edit->setPlaceholderText(placeholder);
    // The validator is a child of the edit and lives as long as it does. It limits typing to
    // lo..hi, but collect() still re-reads the text through digits_only.
    edit->setValidator(new QIntValidator(lo, hi, edit));
    return edit;
}

}  // namespace

// ---- SpeedCard ----

SpeedCard::SpeedCard(QString key, const QString& title, const QString& desc,
                     std::function<void(const QString&)> on_pick, QWidget* parent)
    : QFrame(parent), key_(std::move(key)), on_pick_(std::move(on_pick)) {
    // The object name lets the style sheets below target only this frame, not the labels inside
    // it.
    setObjectName("WaSpeedCard");
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(84);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(3);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(lab(title, 13, 600));
    top->addStretch(1);
    dot_ = new QFrame;
    dot_->setObjectName("WaSpeedDot");
    dot_->setFixedSize(14, 14);
    top->addWidget(dot_);
    col->addLayout(top);
    col->addWidget(lab(desc, 12, 400, "sub", true));
    col->addStretch(1);
    // Styles once now and again whenever the theme changes.
    restyle();
    on_theme(this, &SpeedCard::restyle);
}

void SpeedCard::set_checked(bool on) {
    checked_ = on;
    restyle();
}

void SpeedCard::mousePressEvent(QMouseEvent* event) {
    // The card does not check itself. The modal's pick_speed does that through set_checked, for
    // every card at once.
    if (event->button() == Qt::LeftButton && on_pick_) on_pick_(key_);
    QFrame::mousePressEvent(event);
}

void SpeedCard::restyle() {
    // A checked card gets a tinted brand background and a dot with a thick brand ring. An
    // unchecked card only shows a hover border.
    if (checked_) {
        setStyleSheet(QString("QFrame#WaSpeedCard{background:%1;border:1px solid %2;border-radius:10px;}")
                          .arg(tint("brand", 0.07), c("brand")));
        dot_->setStyleSheet(QString("QFrame#WaSpeedDot{background:%1;border:4px solid %2;border-radius:7px;}")
                                .arg(c("card"), c("brand")));
    } else {
        setStyleSheet(QString("QFrame#WaSpeedCard{background:%1;border:1px solid %2;border-radius:10px;}"
                              "QFrame#WaSpeedCard:hover{border-color:%3;}")
                          .arg(c("card"), c("line"), c("hint")));
        dot_->setStyleSheet(QString("QFrame#WaSpeedDot{background:%1;border:1px solid %2;border-radius:7px;}")
                                .arg(c("card"), c("hint")));
    }
}

// ---- toggle_row ----

ToggleRow* toggle_row(const QString& title, const QString& desc, bool checked) {
    auto* row = new ToggleRow;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->setSpacing(12);
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    col->addWidget(lab(title, 13, 600));
    col->addWidget(lab(desc, 12, 400, "sub", true));
    h->addLayout(col, 1);
    // The switch is both exposed as row->sw and placed in the row's layout; callers connect to it
    // and read it.
    row->sw = new SwitchButton(checked);
    h->addWidget(row->sw, 0, Qt::AlignVCenter);
    return row;
}

// ---- SendSettingsModal ----

std::array<SendSettingsModal::SpeedText, 6> SendSettingsModal::speed_text() {
    // The keys are what collect() stores as "speed", and the order sets each card's place in the
    // three-column grid.
    return {{
        {"cok_yavas", T(qv::tr("Çok yavaş")),
         T(qv::tr("Mesaj başına 1–2 dakika bekler. En güvenli tempo; yeni numaralar için önerilir."))},
        {"yavas", T(qv::tr("Yavaş")), T(qv::tr("Mesaj başına 20–40 saniye bekler."))},
        {"normal", T(qv::tr("Normal")), T(qv::tr("Mesaj başına 5–10 saniye bekler. Çoğu kampanya için uygun."))},
        {"hizli", T(qv::tr("Hızlı")), T(qv::tr("Dakikada 100 mesaja kadar (API sınırı)."))},
        {"en_hizli", T(qv::tr("En hızlı")), T(qv::tr("Numaranızın izin verdiği en yüksek hız."))},
        {"manuel", T(qv::tr("Manuel")),
         T(qv::tr("Bekleme süresini ya da dakikadaki mesaj sayısını kendiniz belirleyin."))},
    }};
}

// Used as the "no start" value: it is the edit's minimum, shows as the special placeholder text,
// and collect() saves it as an empty start_at.
QDateTime SendSettingsModal::empty_start() { return QDateTime(QDate(2000, 1, 1), QTime(0, 0)); }

std::filesystem::path SendSettingsModal::calendar_arrow() {
    // Drawn fresh each time and compared with what lies there, so a file put there by anyone else (or a
    // stale one from the other theme's colours) never ends up as the arrow.
    const std::filesystem::path path =
        paths::qv_appdata() / (is_dark() ? "qv_wa_cal_d.png" : "qv_wa_cal_l.png");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // If rendering the icon fails, the empty path leaves the drop-down without a picture.
    if (!NamedIcon("CALENDAR").pixmap(16, "sub").toImage().save(&buffer, "PNG")) return {};
    const std::string bytes(png.constData(), static_cast<std::size_t>(png.size()));
    // The file is rewritten only when its bytes differ from the freshly drawn icon.
    if (fileio::read_file(path) == bytes) return path;
    try {
        // A failed write gives the empty path, and cal_qss then adds no arrow image.
        fileio::atomic_write(path, bytes);
    } catch (const std::exception&) {
        return {};
    }
    return path;
}

QString SendSettingsModal::cal_qss() {
    QString qss = QStringLiteral(
        "QDateTimeEdit::drop-down{subcontrol-origin:padding;subcontrol-position:center right;width:26px;"
        "border:none;background:transparent;}");
    const std::filesystem::path arrow = calendar_arrow();
    // generic_string uses forward slashes, so on Windows a path normally passes the backslash
    // check below.
    const QString url = QString::fromStdString(arrow.generic_string());
    // A quote or backslash would end the url early; such a folder goes without the picture.
    if (!arrow.empty() && !url.contains('"') && !url.contains('\\'))
        qss += QString("QDateTimeEdit::down-arrow{image:url(\"%1\");width:16px;height:16px;}").arg(url);
    return qss;
}

SendSettingsModal::SendSettingsModal(WhatsAppPage& page)
    : Modal(&page, T(qv::tr("Gönderim Ayarları")), 760, 800), page_(page) {
    const Json cs = store::campaign_settings();
    ceiling_ = page.ceiling();
    std::int64_t valid = 0;
    if (page.summary.is_object())
        if (const auto it = page.summary.find("valid"); it != page.summary.end() && it->is_number())
            valid = it->get<std::int64_t>();
    // The estimate's recipient count is the summary's positive `valid`, else the page's row count,
    // and never below 1. Valid 0 with 250 rows gives 250; no rows at all gives 1.
    count_ = std::max<std::int64_t>(1, valid > 0 ? valid : static_cast<std::int64_t>(page.rows.size()));

    QVBoxLayout* layout = scroll_body();
    heading(layout, T(qv::tr("Zaman ve hız")),
            T(qv::tr("Başlatmadan önce kaç kişiye gideceğini, atlananları ve tahmini süreyi görürsünüz.")));
    build_time_card(layout, cs);
    build_protections_card(layout, cs);
    layout->addWidget(lab(T(qv::tr("Planlanan başlangıç ve gönderim saatleri yalnızca uygulama açıkken işler; "
                                   "bilgisayar açık ve internet bağlı olmalı.")),
                          12, 500, "warn_txt", true));
    layout->addStretch(1);

    add_footer_button(T(qv::tr("Kapat")), [this] { reject(); }, "ghost", NamedIcon(), true);
    add_footer_button(T(qv::tr("Kaydet")), [this] { save(); }, "primary");

    const QString stored = QString::fromStdString(cs.value("speed", std::string("normal")));
    // Picking the speed last matters: it calls update(), which reads every control of both cards,
    // so both must be built first.
    pick_speed(stored);
}

void SendSettingsModal::build_time_card(QVBoxLayout* layout, const Json& cs) {
    auto [header, frame, inner] = card(layout);
    (void)header;
    (void)frame;

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(lab(T(qv::tr("Başlangıç")), 13, 600), 0, 0);
    grid->addWidget(lab(T(qv::tr("Gönderim saatleri")), 13, 600), 0, 1);

    start_edit = new QDateTimeEdit;
    start_edit->setDisplayFormat("dd.MM.yyyy HH:mm");
    start_edit->setCalendarPopup(true);
    start_edit->setMinimumDateTime(empty_start());
    start_edit->setSpecialValueText(T(qv::tr("gg.aa.yyyy --:--")));
    start_edit->setFont(qfont(13));
    start_edit->setMinimumWidth(170);
    // The lambda runs again on each theme change, so the calendar arrow is redrawn into that
    // theme's file.
    themed(start_edit, [] { return spin_qss("QDateTimeEdit") + cal_qss(); });
    QDateTime start = empty_start();
    if (const auto at = engine::fmt_local(pacing::start_dt(cs))) {
        const QDateTime parsed = QDateTime::fromString(QString::fromStdString(*at), "yyyy-MM-dd HH:mm:ss");
        // A stored start shows only when it parses and lies after the placeholder value; otherwise
        // the field stays empty.
        if (parsed.isValid() && parsed > empty_start()) start = parsed;
    }
    start_edit->setDateTime(start);
    start_edit->installEventFilter(this);
    // The typing field inside takes the focus on a click; it gets the same rule.
    if (auto* line = start_edit->findChild<QLineEdit*>()) line->installEventFilter(this);
    clear_btn = soft_btn({}, "CLOSE", 30);
    clear_btn->setToolTip(T(qv::tr("Temizle")));
    // Clearing sets the placeholder value, which collect() saves as no start time.
    connect(clear_btn, &QPushButton::clicked, this, [this] { start_edit->setDateTime(empty_start()); });
    auto* start_row = new QHBoxLayout;
    start_row->setSpacing(6);
    start_row->addWidget(start_edit, 1);
    start_row->addWidget(clear_btn);
    grid->addLayout(start_row, 1, 0);

    // A missing or unreadable window falls back to 09:00–18:00.
    const auto [sh, sm] = engine::detail::hm(cs.value("window_start", Json("")), {9, 0});
    const auto [eh, em] = engine::detail::hm(cs.value("window_end", Json("")), {18, 0});
    window_start = time_edit(sh, sm, 96);
    window_end = time_edit(eh, em, 96);
    auto* hours = new QHBoxLayout;
    hours->setSpacing(6);
    hours->addWidget(window_start);
    hours->addWidget(lab("–", 13, 400, "sub"));
    hours->addWidget(window_end);
    hours->addStretch(1);
    grid->addLayout(hours, 1, 1);
    grid->addWidget(lab(T(qv::tr("Boş bırakırsanız hemen başlar.")), 12, 400, "hint", true), 2, 0);
    grid->addWidget(lab(T(qv::tr("Gece yarısını aşan aralık desteklenir.")), 12, 400, "hint", true), 2, 1);
    inner->addLayout(grid);

    weekend_row = toggle_row(T(qv::tr("Hafta sonu da gönder")), T(qv::tr("Kapalıyken cumartesi ve pazar beklenir.")),
                             pyjson::truthy(cs.value("send_weekends", Json(false))));
    inner->addWidget(weekend_row);

    inner->addWidget(hline());
    inner->addWidget(lab(T(qv::tr("Gönderim hızı")), 13, 600));
    inner->addWidget(lab(T(qv::tr("Mesajların hangi hızla gideceğini seçin. Yavaş tempo Meta'nın spam algısını ve "
                                  "numara kısıtlaması riskini azaltır.")),
                         12, 400, "sub", true));

    auto* speeds = new QGridLayout;
    speeds->setSpacing(8);
    int i = 0;
    for (const SpeedText& s : speed_text()) {
        // Cards fill the grid in speed_text order, three per row, so index 4 lands in row 1,
        // column 1.
        auto* sc = new SpeedCard(s.key, s.title, s.desc, [this](const QString& key) { pick_speed(key); });
        cards.push_back(sc);
        speeds->addWidget(sc, i / 3, i % 3);
        ++i;
    }
    for (int col = 0; col < 3; ++col) speeds->setColumnStretch(col, 1);
    inner->addLayout(speeds);

    // Manual gap or rate.
    manual_frame = new QFrame;
    manual_frame->setObjectName("WaManual");
    themed(manual_frame, [] {
        return QString("QFrame#WaManual{background:%1;border:1px solid %2;border-radius:10px;}")
            .arg(c("card"), c("line"));
    });
    auto* manual = new QVBoxLayout(manual_frame);
    manual->setContentsMargins(12, 10, 12, 10);
    manual->setSpacing(8);
    const QString mode = QString::fromStdString(cs.value("manual_mode", std::string("gap")));
    manual_mode = new Segmented({{"gap", T(qv::tr("Mesajlar arası bekleme"))},
                                 {"rate", T(qv::tr("Dakikada mesaj sayısı"))}},
                                mode);
    manual->addWidget(manual_mode);

    gap_box = new QWidget;
    auto* gap = new QGridLayout(gap_box);
    gap->setContentsMargins(0, 0, 0, 0);
    gap->setHorizontalSpacing(10);
    gap->setVerticalSpacing(4);
    gap->addWidget(lab(T(qv::tr("En az bekleme")), 12, 600), 0, 0);
    gap->addWidget(lab(T(qv::tr("En çok bekleme (isteğe bağlı)")), 12, 600), 0, 1);
    gap->addWidget(lab(T(qv::tr("Birim")), 12, 600), 0, 2);
    // The minimum gap defaults to 10 when absent or 0, within 1..3600.
    min_spin = num_spin(1, 3600, int_or(cs.value("manual_min", Json("")), 10), 1, 0);
    min_spin->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    gap->addWidget(min_spin, 1, 0);
    max_edit = number_edit(1, 3600, T(qv::tr("Boş: hep aynı bekleme")));
    // Only a positive stored maximum is shown; otherwise the field stays empty, meaning a fixed
    // gap.
    if (const std::optional<double> mx = pacing::detail::number(cs.value("manual_max", Json(""))); mx && *mx > 0)
        max_edit->setText(QString::number(static_cast<qint64>(*mx)));
    gap->addWidget(max_edit, 1, 1);
    unit_combo = new QComboBox;
    unit_combo->setFixedWidth(130);
    unit_combo->addItem(T(qv::tr("saniye")), QString(kSeconds));
    unit_combo->addItem(T(qv::tr("dakika")), QString(kMinutes));
    // Only the stored minutes key selects minutes; any other value shows seconds.
    unit_combo->setCurrentIndex(cs.value("manual_unit", std::string(kSeconds)) == kMinutes ? 1 : 0);
    gap->addWidget(unit_combo, 1, 2);
    gap->setColumnStretch(0, 1);
    gap->setColumnStretch(1, 1);
    manual->addWidget(gap_box);

    rate_box = new QWidget;
    auto* rate = new QVBoxLayout(rate_box);
    rate->setContentsMargins(0, 0, 0, 0);
    rate->setSpacing(4);
    rate->addWidget(lab(T(qv::tr("Dakikada en çok kaç mesaj")), 12, 600));
    // The rate defaults to 20 messages per minute when absent or 0.
    rate_spin = num_spin(1, 100000, int_or(cs.value("manual_rate", Json("")), 20), 1, 140);
    rate->addWidget(rate_spin);
    manual->addWidget(rate_box);
    inner->addWidget(manual_frame);

    ceiling_hint = lab(T(qv::tr("Masaüstü uygulaması Quorvane API anahtarı üzerinden gönderir. Anahtar sınırı dakikada "
                                "120 olduğundan Hızlı, En hızlı ve Manuel hızlar dakikada en çok {n} mesajla "
                                "sınırlanır.",
                                {{"n", std::to_string(ceiling_)}})),
                       12, 400, "sub", true);
    inner->addWidget(ceiling_hint);

    jitter_row = toggle_row(T(qv::tr("Rastgele bekleme")),
                            T(qv::tr("Bekleme her mesajda aralık içinde değişir; gönderim daha doğal görünür. "
                                     "Kapalıyken aralığın ortası kullanılır.")),
                            pyjson::truthy(cs.value("jitter", Json(true))));
    inner->addWidget(jitter_row);

    strip = new QFrame;
    strip->setObjectName("WaStrip");
    themed(strip, [] { return QString("QFrame#WaStrip{background:%1;border-radius:10px;}").arg(c("soft")); });
    auto* strip_row = new QHBoxLayout(strip);
    strip_row->setContentsMargins(12, 10, 12, 10);
    strip_row->setSpacing(10);
    strip_row->addWidget(icon_label("STOP_WATCH", "brand", 15), 0, Qt::AlignTop);
    strip_label = lab({}, 12, 400, "ink", true);
    strip_label->setTextFormat(Qt::PlainText);
    strip_row->addWidget(strip_label, 1);
    inner->addWidget(strip);

    error_label = lab({}, 12, 600, "err_txt", true);
    error_label->setTextFormat(Qt::PlainText);
    error_label->hide();
    inner->addWidget(error_label);

    // Every control re-runs update(), so visibility, the error and the estimate strip follow each
    // edit.
    connect(start_edit, &QDateTimeEdit::dateTimeChanged, this, [this] { update(); });
    for (QTimeEdit* edit : {window_start, window_end})
        connect(edit, &QTimeEdit::timeChanged, this, [this] { update(); });
    connect(weekend_row->sw, &QAbstractButton::toggled, this, [this] { update(); });
    connect(jitter_row->sw, &QAbstractButton::toggled, this, [this] { update(); });
    connect(manual_mode, &Segmented::changed, this, [this] { update(); });
    connect(min_spin, &QSpinBox::valueChanged, this, [this] { update(); });
    connect(max_edit, &QLineEdit::textChanged, this, [this] { update(); });
    connect(unit_combo, &QComboBox::currentIndexChanged, this, [this] { update(); });
    connect(rate_spin, &QSpinBox::valueChanged, this, [this] { update(); });
}

void SendSettingsModal::build_protections_card(QVBoxLayout* layout, const Json& cs) {
    auto [header, frame, inner] = card(layout);
    (void)header;
    (void)frame;
    protections = new CollapsibleSection(T(qv::tr("Korumalar ve günlük sınır")), "VPN",
                                         [this] {
                                             // The section asks before its body's controls exist.
                                             return cap_edit ? T(pacing::protections_summary(collect())) : QString();
                                         },
                                         QString("whatsapp.protections"), false);
    QVBoxLayout* body = protections->body_layout;
    dup_row = toggle_row(T(qv::tr("Tekrar koruması")),
                         T(qv::tr("Aynı şablonu son 7 günde almış kişiye yeniden gönderme; son 24 saatte pazarlama "
                                  "mesajı almış kişiyi ertesi güne ertele. Önerilir.")),
                         pyjson::truthy(cs.value("dup_guard", Json(true))));
    body->addWidget(dup_row);
    body->addWidget(hline());
    overlap_row = toggle_row(T(qv::tr("Çakışma koruması")),
                             T(qv::tr("Yakın zamanda başka bir kampanya almış kişileri atla (ör. iki listenizde "
                                      "ortak kişiler varsa). Önerilir.")),
                             pyjson::truthy(cs.value("overlap_guard", Json(true))));
    body->addWidget(overlap_row);
    body->addWidget(lab(T(qv::tr("Kaç gün içinde başka kampanya almışlar atlansın?")), 12, 600));
    // The overlap days default to 7, within 1..30.
    days_spin = num_spin(1, 30, int_or(cs.value("overlap_days", Json("")), 7), 1, 120);
    body->addWidget(days_spin);
    body->addWidget(lab(T(qv::tr("1 ile 30 gün arası.")), 12, 400, "hint"));
    body->addWidget(lab(T(qv::tr("Günlük üst sınır (isteğe bağlı)")), 12, 600));
    cap_edit = number_edit(1, 100000, T(qv::tr("Numaranızın günlük hakkı kadar")));
    // Like the manual maximum, only a positive stored cap is shown.
    if (const std::optional<double> cap = pacing::detail::number(cs.value("daily_cap", Json(""))); cap && *cap > 0)
        cap_edit->setText(QString::number(static_cast<qint64>(*cap)));
    body->addWidget(cap_edit);
    body->addWidget(lab(T(qv::tr("Kampanya her gün en çok bu kadar kişiye gider; kalanlar ertesi gün kaldığı yerden "
                                 "sürer. Numaranızın Meta günlük hakkı her durumda ayrıca uygulanır.")),
                        12, 400, "hint", true));
    body->addWidget(lab(T(qv::tr("Çıkış yapmış (RET), engellenmiş ve hatalı numaralar bu ayarlardan bağımsız olarak "
                                 "her zaman ayıklanır.")),
                        12, 400, "sub", true));
    inner->addWidget(protections);
    // Refreshed after the body is built, so the summary reflects the stored guards and cap.
    protections->refresh_summary();

    connect(dup_row->sw, &QAbstractButton::toggled, this, [this] { update(); });
    connect(overlap_row->sw, &QAbstractButton::toggled, this, [this] { update(); });
    connect(days_spin, &QSpinBox::valueChanged, this, [this] { update(); });
}

Json SendSettingsModal::collect() const {
    Json cs = Json::object();
    const QDateTime start = start_edit->dateTime();
    // Saved to the minute, matching the edit's display format; the placeholder value saves as an
    // empty text.
    cs["start_at"] = start == empty_start() ? std::string() : start.toString("yyyy-MM-dd HH:mm").toStdString();
    cs["window_start"] = window_start->time().toString("HH:mm").toStdString();
    cs["window_end"] = window_end->time().toString("HH:mm").toStdString();
    cs["send_weekends"] = weekend_row->sw->isChecked();
    cs["speed"] = speed_.toStdString();
    cs["jitter"] = jitter_row->sw->isChecked();
    cs["manual_mode"] = manual_mode->current().value_or("gap").toStdString();
    cs["manual_min"] = min_spin->value();
    // An empty or non-digit maximum is stored as "", not as a number.
    if (const auto mx = digits_only(max_edit))
        cs["manual_max"] = *mx;
    else
        cs["manual_max"] = "";
    const QString unit = unit_combo->currentData().toString();
    // An item without data still stores the seconds key.
    cs["manual_unit"] = unit.isEmpty() ? std::string(kSeconds) : unit.toStdString();
    cs["manual_rate"] = rate_spin->value();
    cs["dup_guard"] = dup_row->sw->isChecked();
    cs["overlap_guard"] = overlap_row->sw->isChecked();
    cs["overlap_days"] = days_spin->value();
    // A cap of 0 is stored as "" too, the same as no cap.
    if (const auto cap = digits_only(cap_edit); cap && *cap > 0)
        cs["daily_cap"] = *cap;
    else
        cs["daily_cap"] = "";
    // Everything the dialog reads, validates or saves goes through normalize, so update() and
    // save() judge the same values.
    return pacing::normalize(cs);
}

void SendSettingsModal::update() {
    const Json cs = collect();
    manual_frame->setVisible(speed_ == "manuel");
    // The normalized mode is read here, not the segmented control, so an unknown value falls back
    // as normalize decides.
    const bool gap_mode = cs["manual_mode"] == "gap";
    gap_box->setVisible(gap_mode);
    rate_box->setVisible(!gap_mode);

    const pacing::Plan plan = pacing::resolve(cs, ceiling_);
    // Jitter is offered only when it can change anything: a gap plan whose maximum exceeds its
    // minimum.
    jitter_row->setEnabled(plan.mode == pacing::Plan::Mode::gap && plan.max > plan.min);
    // The days spin only matters while the overlap guard is on.
    days_spin->setEnabled(overlap_row->sw->isChecked());

    const std::optional<std::string> problem = pacing::validate(cs, ceiling_);
    error_label->setText(problem ? T(*problem) : QString());
    error_label->setVisible(problem.has_value());
    // The estimate is shown only for settings that validate, so the strip and the error never show
    // together.
    strip_label->setText(problem ? QString() : T(pacing::strip_text(cs, ceiling_, count_)));
}

bool SendSettingsModal::save() {
    const Json cs = collect();
    // The same check that update() shows as an error also blocks saving.
    if (const std::optional<std::string> problem = pacing::validate(cs, ceiling_)) {
        warn(this, T(qv::tr("Uyarı")), T(*problem));
        return false;
    }
    if (const std::optional<engine::LocalTime> start = pacing::start_dt(cs)) {
        // One minute of slack lets a start in the current minute pass. A start two minutes in the
        // past is refused; one thirty seconds ago is saved.
        if (engine::local_now(page_.clock()) - *start > std::chrono::minutes(1)) {
            warn(this, T(qv::tr("Uyarı")), T(qv::tr("Başlangıç zamanı geçmişte olamaz.")));
            return false;
        }
    }
    // A failed store write keeps the dialog open with the user's edits.
    if (!store::put_campaign_settings(cs)) {
        error(this, T(qv::tr("Hata")), T(qv::tr("Gönderim ayarları kaydedilemedi.")));
        return false;
    }
    // The page summary is refreshed before the dialog closes, so the page already shows the new
    // settings.
    page_.refresh_summary();
    accept();
    return true;
}

void SendSettingsModal::pick_speed(const QString& key) {
    speed_ = key;
    // A key that matches no card, such as an unknown stored one, leaves every card unchecked. It
    // is still saved back through normalize.
    for (SpeedCard* sc : cards) sc->set_checked(sc->key() == key);
    update();
}

bool SendSettingsModal::eventFilter(QObject* watched, QEvent* event) {
    // The parent check catches the edit's inner line edit, which takes the focus on a click.
    const bool start_field = watched == start_edit || (watched && watched->parent() == start_edit);
    if (start_field && event->type() == QEvent::FocusIn && start_edit->dateTime() == empty_start()) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(page_.clock().now().time_since_epoch()).count();
        // Only an empty field is prefilled, to the page clock's now plus 900 seconds (15 minutes).
        // A start already set is never overwritten by focusing.
        start_edit->setDateTime(QDateTime::fromMSecsSinceEpoch(ms).addSecs(900));
    }
    // The event is always passed on, so focus handling proceeds as usual after the prefill.
    return Modal::eventFilter(watched, event);
}

}  // namespace qv::whatsapp_page
