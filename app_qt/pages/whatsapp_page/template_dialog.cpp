/*
 * Builds the modal where the user chooses between a message template and free text, maps the
 * template's variables to row columns, settles header media and previews the result. On
 * construction TemplateModal copies the page's template, mapping and header media, shows the
 * cached template list, and then reloads it from the API on a background run. Picking a template
 * parses it through the client table, rebuilds one MappingRow per header, body and URL-button
 * variable, and reconciles the chosen media with the template's automatic header media. Mapping,
 * text, link and sample edits all end in preview(). Only save() writes back to the page, then
 * saves the selection and re-prepares the rows.
 */
#include "app_qt/pages/whatsapp_page/template_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/recipients/recipients.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/pages/whatsapp_page/media_cache.h"
#include "app_qt/pages/whatsapp_page/modal_runner.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace store = whatsapp_api::store;
namespace recipients = whatsapp_api::recipients;
namespace engine = whatsapp_api::engine;
using engine::detail::member;
using engine::detail::text;

namespace {

// HTML-escapes text before it goes into the rich-text detail label and preview bubble, so record
// and user text cannot inject markup.
QString E(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

// default_source maps the i-th variable to the i-th of these when the sheet has that column.
// FALLBACK_COLUMNS stands in when the page rows yield no columns at all.
const char* const DEFAULT_COLUMNS[] = {"firma", "isim", "adres", "kategori"};
const char* const FALLBACK_COLUMNS[] = {"telefon", "firma", "isim", "adres"};
// Limits how many "{column}" insert buttons the free-text card gets, however many columns the rows
// have.
constexpr std::size_t MAX_VAR_BUTTONS = 24;

bool is_media_format(const std::string& format) {
    return format == "IMAGE" || format == "VIDEO" || format == "DOCUMENT";
}

// Templates are identified by name plus language. A null or empty record never matches, so a
// refill with nothing selected before always counts as a new pick.
bool same_template(const Json& a, const Json& b) {
    return a.is_object() && b.is_object() && !a.empty() && !b.empty() &&
           text(member(a, "name")) == text(member(b, "name")) &&
           text(member(a, "language")) == text(member(b, "language"));
}

// Only a boolean "auto" set to true marks media as stored; a missing or non-boolean flag does not.
bool is_stored_media(const Json& m) { return member(m, "auto").is_boolean() && member(m, "auto").get<bool>(); }
bool has_key(const Json& m, const char* key) { return !text(member(m, key)).empty(); }

std::string base_name(std::string_view path) { return std::filesystem::path(path).filename().string(); }

// An empty id is not all digits. on_pick uses this to fetch template detail only for numeric ids.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Any kind other than video or document gets the image filter.
QString pick_filter(const std::string& kind) {
    if (kind == "video") return "Video (*.mp4 *.3gp *.3gpp)";
    if (kind == "document") return "Documents (*.pdf *.doc *.docx *.xls *.xlsx *.ppt *.pptx *.txt)";
    return "Images (*.jpg *.jpeg *.png)";
}

QString rules_text(const std::string& kind) {
    const char* limits = kind == "video"      ? "MP4 / 3GP ≤ 16 MB"
                         : kind == "document" ? "PDF, DOC(X), XLS(X), PPT(X), TXT ≤ 100 MB"
                                              : "JPG / PNG ≤ 5 MB";
    // The limits text is the only part that varies by kind; unknown kinds get the image limits.
    return T(qv::tr("İzin verilen: {e}. Dosya her gönderim numarasına bir kez yüklenir (30 gün geçerli).",
                    {{"e", limits}}));
}

// A picture file shown as the 70 x 70 centre of its smooth cover scaling; none when it is no picture.
std::optional<QPixmap> cover_70(const QString& file) {
    // Auto-transform applies the file's orientation tag before scaling.
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // Expanding makes both sides at least 70, and the copy then crops the centre. A 140 x 70 image
    // stays 140 x 70 and is cut from x = 35.
    const QImage scaled = image.scaled(70, 70, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return QPixmap::fromImage(scaled.copy((scaled.width() - 70) / 2, (scaled.height() - 70) / 2, 70, 70));
}

QPixmap icon_pixmap(const char* name, qreal dpr) {
    // The pixmap is tagged with the screen's device pixel ratio, so Qt divides its size by that
    // ratio when drawing it.
    QPixmap pix = NamedIcon(name).pixmap(28, "sub", dpr);
    pix.setDevicePixelRatio(dpr);
    return pix;
}

// A titled card of `Modal` inside its own widget, so header and card show and hide together.
std::pair<QWidget*, QVBoxLayout*> titled_card(Modal& modal, QVBoxLayout* column, const QString& title,
                                              NamedIcon icon) {
    auto* holder = new QWidget;
    auto* lay = new QVBoxLayout(holder);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    // Only the inner layout and the holder are returned. Hiding the holder hides the header and
    // the card together.
    auto [header, frame, inner] = modal.card(lay, title, std::move(icon));
    (void)header;
    (void)frame;
    column->addWidget(holder);
    return {holder, inner};
}

// The client library's table; the callers treat a missing library like a refused template or file.
const client::Table& table_of(const WhatsAppPage& page) {
    const client::Table* table = page.client_table();
    if (!table) throw std::runtime_error("client library not available");
    return *table;
}

// Result handed from the background load to the UI thread: the object items received and the last
// API response, which decides success.
struct Loaded {
    std::vector<Json> items;
    std::optional<client::ApiResponse> last;
};

}  // namespace

// ---- free helpers ----

Json default_source(std::size_t i, const std::vector<std::string>& columns) {
    // Example with columns {"isim", "telefon"}: i = 0 looks for "firma", does not find it and
    // takes "isim". i = 1 finds "isim". i = 5 is past the list and takes "isim" again. With no
    // columns at all it uses "firma".
    std::string column;
    if (i < std::size(DEFAULT_COLUMNS) &&
        std::find(columns.begin(), columns.end(), DEFAULT_COLUMNS[i]) != columns.end())
        column = DEFAULT_COLUMNS[i];
    else if (!columns.empty())
        column = columns.front();
    else
        column = "firma";
    return Json{{"kind", "column_fallback"}, {"column", column}, {"text", ""}};
}

std::string template_status_text(std::string_view status) {
    // Comparison is upper-cased, so "approved" is also recognised. Unknown statuses are shown
    // exactly as received.
    const std::string up = pytext::upper(status);
    if (up == "APPROVED") return qv::tr("Onaylı");
    if (up == "PENDING") return qv::tr("Beklemede");
    if (up == "REJECTED") return qv::tr("Reddedildi");
    if (up == "PAUSED") return qv::tr("Duraklatıldı");
    if (up == "DISABLED") return qv::tr("Devre dışı");
    return std::string(status);
}

std::string link_basename(std::string_view link) {
    // Query and fragment are cut first, then trailing slashes. "a/b/report.pdf?v=2" gives
    // "report.pdf", "a/b/" gives "b", and text without a slash is returned whole.
    std::string_view s = link.substr(0, link.find_first_of("?#"));
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    const std::size_t slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

bool is_https_link(std::string_view link) {
    // Only the first 8 characters are lower-cased and compared, so the scheme matches in any case;
    // anything shorter than 8 is rejected.
    return link.size() >= 8 && pytext::lower(link.substr(0, 8)) == "https://";
}

// ---- MappingRow ----

MappingRow::MappingRow(const QString& label, const std::vector<std::string>& columns, const Json& src,
                       std::function<void()> on_change, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    tag = lab(label, 12, 600, "brand");
    tag->setTextFormat(Qt::PlainText);
    tag->setFixedWidth(58);
    kind_combo = new QComboBox;
    kind_combo->setFixedWidth(150);
    kind_combo->addItem(T(qv::tr("Kolon")), "column");
    kind_combo->addItem(T(qv::tr("Sabit metin")), "const");
    kind_combo->addItem(T(qv::tr("Kolon + yedek")), "column_fallback");
    column_combo = new QComboBox;
    column_combo->setMinimumWidth(150);
    column_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const std::string& name : columns) column_combo->addItem(T(name), T(name));
    text_edit = new KitLineEdit;
    text_edit->setPlaceholderText(T(qv::tr("Metin / yedek değer")));
    text_edit->setFixedHeight(32);
    text_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(tag);
    row->addWidget(kind_combo);
    row->addWidget(column_combo, 1);
    row->addWidget(text_edit, 1);

    // A non-object source becomes a plain column source on the first column, or on "" when there
    // are no columns.
    Json source = src;
    if (!source.is_object()) source = Json{{"kind", "column"}, {"column", columns.empty() ? "" : columns.front()}};
    const int kind_index = kind_combo->findData(T(text(member(source, "kind"))));
    // An unknown kind falls back to index 0, "column". An unknown column leaves the combo on its
    // first entry.
    kind_combo->setCurrentIndex(kind_index >= 0 ? kind_index : 0);
    const int column_index = column_combo->findData(T(text(member(source, "column"))));
    if (column_index >= 0) column_combo->setCurrentIndex(column_index);
    text_edit->setText(T(text(member(source, "text"))));
    // The signals are connected only after the initial values are set, so loading the source never
    // calls on_change.
    apply_visibility();

    connect(kind_combo, &QComboBox::currentIndexChanged, this, [this, on_change] {
        apply_visibility();
        if (on_change) on_change();
    });
    connect(column_combo, &QComboBox::currentIndexChanged, this, [on_change] {
        if (on_change) on_change();
    });
    connect(text_edit, &QLineEdit::textChanged, this, [on_change] {
        if (on_change) on_change();
    });
}

// "column" shows only the combo, "const" only the text field, and "column_fallback" both.
void MappingRow::apply_visibility() {
    const QString kind = kind_combo->currentData().toString();
    column_combo->setVisible(kind != "const");
    text_edit->setVisible(kind != "column");
}

Json MappingRow::value() const {
    QString column = column_combo->currentData().toString();
    // Falls back to the shown text when the selected item carries no data. All three fields are
    // written whatever the kind, so hidden values survive a kind switch.
    if (column.isEmpty()) column = column_combo->currentText();
    return Json{{"kind", kind_combo->currentData().toString().toStdString()},
                {"column", column.toStdString()},
                {"text", text_edit->text().toStdString()}};
}

// ---- TemplateModal ----

TemplateModal::TemplateModal(WhatsAppPage& page_)
    : Modal(&page_, T(qv::tr("Şablon & Parametre Eşleme")), 1080, 740), page(page_) {
    // current is null unless the page holds a non-empty template object. current.is_object() is
    // then the "template chosen" test throughout the modal.
    current = page.template_.is_object() && !page.template_.empty() ? page.template_ : Json();
    media = page.header_media.is_object() ? page.header_media : Json::object();
    columns = recipients::columns_of(page.rows);
    // With no columns in the rows, the mapping combos and insert buttons still get the fallback
    // set.
    if (columns.empty()) columns.assign(std::begin(FALLBACK_COLUMNS), std::end(FALLBACK_COLUMNS));

    // ---- mode ----
    auto* mode_row = new QHBoxLayout;
    mode_row->setSpacing(10);
    mode_row->addWidget(lab(T(qv::tr("Gönderim türü")), 12, 600, "sub"));
    mode_seg = new Segmented({{"template", T(qv::tr("Şablon (önerilen)"))},
                              {"freeform", T(qv::tr("Serbest metin (24 saat penceresi)"))}},
                             page.mode == "freeform" ? QString("freeform") : QString("template"));
    mode_row->addWidget(mode_seg);
    mode_row->addStretch(1);
    body_layout->addLayout(mode_row);
    connect(mode_seg, &Segmented::changed, this, [this] { mode_changed(); });

    auto* split = new QHBoxLayout;
    split->setSpacing(14);
    body_layout->addLayout(split, 1);

    // ---- left: the list ----
    SoftCard* left = ui_kit::card(12, false);
    left->setFixedWidth(360);
    auto* lcol = new QVBoxLayout(left);
    lcol->setContentsMargins(14, 12, 14, 12);
    lcol->setSpacing(8);
    lcol->addWidget(lab(T(qv::tr("Onaylı Şablonlar")), 14, 600));
    auto* filter_row = new QHBoxLayout;
    filter_row->setSpacing(6);
    search_edit = new KitLineEdit;
    search_edit->setPlaceholderText(T(qv::tr("Ara...")));
    search_edit->setFixedHeight(32);
    status_combo = new QComboBox;
    status_combo->setFixedHeight(32);
    status_combo->addItem(T(qv::tr("Onaylı")), "APPROVED");
    status_combo->addItem(T(qv::tr("Tümü")), "");
    filter_row->addWidget(search_edit, 1);
    filter_row->addWidget(status_combo);
    lcol->addLayout(filter_row);
    list = make_table({T(qv::tr("Ad")), T(qv::tr("Dil")), T(qv::tr("Durum"))}, {0, 46, 84}, 0, 32);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    lcol->addWidget(list, 1);
    auto* list_buttons = new QHBoxLayout;
    list_buttons->setSpacing(6);
    refresh_btn = soft_btn(amp(T(qv::tr("Yenile"))), "SYNC", 30);
    sync_btn = soft_btn(amp(T(qv::tr("Meta'dan Senkronla"))), "CLOUD_DOWNLOAD", 30);
    list_buttons->addWidget(refresh_btn);
    list_buttons->addWidget(sync_btn, 1);
    lcol->addLayout(list_buttons);
    hint_label = lab(T(qv::tr("Yeni şablonlar Quorvane panelinden oluşturulur ve Meta onayı gerekir.")), 11, 400,
                     "hint", true);
    hint_label->setTextFormat(Qt::PlainText);
    lcol->addWidget(hint_label);
    split->addWidget(left);
    // Typing only refilters what is already loaded. A status change also refetches, because the
    // status goes to the API as a filter.
    connect(search_edit, &QLineEdit::textChanged, this, [this] { fill_list(); });
    // The list filters at once, also on the cache alone without a key.
    connect(status_combo, &QComboBox::currentIndexChanged, this, [this] {
        fill_list();
        load();
    });
    connect(list, &QTableWidget::itemSelectionChanged, this, [this] { on_pick(); });
    connect(refresh_btn, &QPushButton::clicked, this, [this] { load(); });
    connect(sync_btn, &QPushButton::clicked, this, [this] { meta_sync(); });

    // ---- right: the cards ----
    auto* scroll = new QScrollArea;
    scroll->setObjectName("WaTplScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    themed(scroll, [] { return QString("QScrollArea#WaTplScroll{background:%1;border:none;}").arg(c("page")); });
    auto* inner = new QWidget;
    inner->setObjectName("WaTplInner");
    themed(inner, [] { return QString("QWidget#WaTplInner{background:%1;}").arg(c("page")); });
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(0, 0, 6, 0);
    col->setSpacing(10);
    scroll->setWidget(inner);
    split->addWidget(scroll, 1);

    // Detail
    {
        auto [holder, lay] = titled_card(*this, col, T(qv::tr("Şablon Detayı")), "DOCUMENT");
        detail_card = holder;
        detail_label = lab(T(qv::tr("Soldan bir şablon seçin.")), 13, 400, "ink", true);
        detail_label->setTextFormat(Qt::RichText);
        raw_label = lab({}, 12, 400, "sub", true);
        raw_label->setTextFormat(Qt::PlainText);
        raw_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lay->addWidget(detail_label);
        lay->addWidget(raw_label);
    }
    // Mapping
    {
        auto [holder, lay] = titled_card(*this, col, T(qv::tr("Parametre Eşleme")), "LINK");
        mapping_card = holder;
        mapping_layout = lay;
    }
    // Header media
    {
        auto [holder, lay] = titled_card(*this, col, T(qv::tr("Başlık Medyası")), "PHOTO");
        media_card = holder;
        kind_label = lab({}, 12, 600, "sub");
        kind_label->setTextFormat(Qt::PlainText);
        lay->addWidget(kind_label);

        media_box = new QFrame;
        media_box->setObjectName("WaTplMediaBox");
        themed(media_box, [] {
            return QString("QFrame#WaTplMediaBox{background:%1;border:1px solid %2;border-radius:10px;}")
                .arg(c("soft"), c("line"));
        });
        auto* box = new QHBoxLayout(media_box);
        box->setContentsMargins(10, 10, 10, 10);
        box->setSpacing(12);
        thumb = new QLabel;
        thumb->setObjectName("WaTplThumb");
        thumb->setFixedSize(72, 72);
        thumb->setAlignment(Qt::AlignCenter);
        themed(thumb, [] {
            return QString("QLabel#WaTplThumb{background:%1;border:1px solid %2;border-radius:8px;}")
                .arg(c("card"), c("line"));
        });
        box->addWidget(thumb, 0, Qt::AlignTop);
        auto* facts = new QVBoxLayout;
        facts->setSpacing(4);
        media_name = lab({}, 12, 600);
        media_name->setTextFormat(Qt::PlainText);
        media_facts = lab({}, 12, 400, "hint");
        media_facts->setTextFormat(Qt::PlainText);
        media_badge = pill_label({}, {});
        facts->addWidget(media_name);
        facts->addWidget(media_facts);
        facts->addWidget(media_badge, 0, Qt::AlignLeft);
        facts->addStretch(1);
        box->addLayout(facts, 1);
        auto* actions = new QVBoxLayout;
        actions->setSpacing(6);
        change_btn = soft_btn(amp(T(qv::tr("Değiştir"))), "EDIT", 30);
        default_btn = soft_btn(amp(T(qv::tr("Varsayılana dön"))), "UPDATE", 30);
        actions->addWidget(change_btn);
        actions->addWidget(default_btn);
        actions->addStretch(1);
        box->addLayout(actions);
        lay->addWidget(media_box);

        media_warning = lab(T(qv::tr("Bu şablon başlık medyası gerektirir; Quorvane'de kayıtlı medya bulunamadı. "
                                     "Dosya veya https bağlantısı seçin.")),
                            12, 500, "warn_txt", true);
        lay->addWidget(media_warning);
        source_seg = new Segmented({{"file", T(qv::tr("Dosya yükle"))}, {"link", T(qv::tr("Bağlantı (https)"))}},
                                   has_key(media, "link") ? QString("link") : QString("file"));
        lay->addWidget(source_seg, 0, Qt::AlignLeft);
        file_row = new QWidget;
        auto* fr = new QHBoxLayout(file_row);
        fr->setContentsMargins(0, 0, 0, 0);
        fr->setSpacing(8);
        file_btn = soft_btn(amp(T(qv::tr("Dosya Seç"))), "FOLDER", 30);
        const std::string path = text(member(media, "path"));
        file_label = lab(path.empty() ? T(qv::tr("Dosya seçilmedi")) : T(base_name(path)), 12, 400, "sub");
        file_label->setTextFormat(Qt::PlainText);
        fr->addWidget(file_btn);
        fr->addWidget(file_label, 1);
        lay->addWidget(file_row);
        link_edit = new KitLineEdit;
        link_edit->setPlaceholderText("https://…");
        link_edit->setFixedHeight(32);
        link_edit->setText(T(text(member(media, "link"))));
        lay->addWidget(link_edit);
        rules_label = lab({}, 12, 400, "hint", true);
        rules_label->setTextFormat(Qt::PlainText);
        lay->addWidget(rules_label);
        connect(change_btn, &QPushButton::clicked, this, [this] { pick_file(); });
        connect(file_btn, &QPushButton::clicked, this, [this] { pick_file(); });
        connect(default_btn, &QPushButton::clicked, this, [this] { media_default(); });
        connect(source_seg, &Segmented::changed, this, [this] { media_sync(); });
        connect(link_edit, &QLineEdit::textChanged, this, [this] { preview(); });
    }
    // Free text
    {
        auto [holder, lay] = titled_card(*this, col, T(qv::tr("Mesaj İçeriği")), "EDIT");
        text_card = holder;
        lay->addWidget(lab(T(qv::tr("Yalnızca son 24 saat içinde size yazan numaralara gönderilir; diğerleri "
                                    "“Pencere kapalı” olarak atlanır.")),
                           12, 400, "sub", true));
        text_edit = new QPlainTextEdit;
        text_edit->setFont(qfont(13));
        text_edit->setFixedHeight(130);
        // With no stored free text, a greeting using {firma} is prefilled.
        text_edit->setPlainText(page.freeform_text.empty() ? T(qv::tr("Merhaba {firma},")) + "\n\n"
                                                            : T(page.freeform_text));
        lay->addWidget(text_edit);
        auto* vars = new QWidget;
        auto* flow = new FlowLayout(vars, 5, 5);
        flow->setContentsMargins(0, 0, 0, 0);
        // Each button inserts "{column}" at the cursor and refocuses the editor; fmt_freeform
        // substitutes these against the sample row in preview.
        for (std::size_t i = 0; i < columns.size() && i < MAX_VAR_BUTTONS; ++i) {
            const QString name = "{" + T(columns[i]) + "}";
            auto* b = new QPushButton(name);
            b->setFont(qfont(11, 500));
            b->setFixedHeight(26);
            connect(b, &QPushButton::clicked, this, [this, name] {
                text_edit->insertPlainText(name);
                text_edit->setFocus();
            });
            flow->addWidget(b);
            var_buttons.push_back(b);
        }
        lay->addWidget(vars);
        connect(text_edit, &QPlainTextEdit::textChanged, this, [this] { preview(); });
    }
    // Preview
    {
        auto [holder, lay] = titled_card(*this, col, T(qv::tr("Mesaj Önizlemesi")), "VIEW");
        (void)holder;
        auto* sample_row_layout = new QHBoxLayout;
        sample_row_layout->setSpacing(8);
        sample_row_layout->addWidget(lab(T(qv::tr("Örnek satır")), 12, 500, "sub"));
        // The spinner runs from 1 to the row count, and to 1 when there are no rows, where
        // sample_row supplies a built-in example.
        sample_spin = num_spin(1, std::max<int>(1, static_cast<int>(page.rows.size())), 1);
        sample_row_layout->addWidget(sample_spin);
        sample_label = lab({}, 12, 400, "hint");
        sample_label->setTextFormat(Qt::PlainText);
        sample_row_layout->addWidget(sample_label, 1);
        lay->addLayout(sample_row_layout);
        bubble = lab({}, 13, 400, "ink", true);
        bubble->setObjectName("WaTplBubble");
        bubble->setTextFormat(Qt::RichText);
        bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
        themed(bubble, [] {
            return QString("QLabel#WaTplBubble{background:%1;border:1px solid %2;border-radius:10px;"
                           "padding:10px 12px;color:%3;}")
                .arg(c("soft"), c("line"), c("ink"));
        });
        lay->addWidget(bubble);
        connect(sample_spin, &QSpinBox::valueChanged, this, [this] { preview(); });
    }
    col->addStretch(1);

    add_footer_button(T(qv::tr("Kapat")), [this] { reject(); }, "ghost", NamedIcon(), true);
    add_footer_button(T(qv::tr("Kaydet ve Kapat")), [this] { save(); }, "primary");

    // ---- filling ----
    if (current.is_object()) {
        try {
            // A parse failure, including a missing client library, leaves info null. That hides
            // the mapping rows and the media card.
            info = table_of(page).parse_template(current);
        } catch (const std::exception&) {
            info = nullptr;
        }
    }
    // Must follow the parse, because the rows come from info's variable lists. Passing the page's
    // mapping restores the stored choices by position.
    rebuild_rows(page.mapping);
    media_render();
    mode_changed();
    try {
        // The cached list shows at once without the network; load() then replaces it when an API
        // key exists.
        templates = store::cached_templates();
    } catch (const std::exception&) {
        templates.clear();
    }
    fill_list();
    load();
    // The status cells and the bubble carry palette colours of their own.
    on_theme(
        [this] {
            fill_list();
            preview();
        },
        this);
}

// True only for IMAGE, VIDEO or DOCUMENT headers, and false whenever info is null.
bool TemplateModal::has_media_header() const {
    return info.is_object() && is_media_format(text(member(info, "header_format")));
}

// Lower-cases the header format, so "IMAGE" becomes "image", the kind used by pick_filter,
// rules_text and the media record.
std::string TemplateModal::header_kind() const { return pytext::lower(text(member(info, "header_format"))); }

// ---- the list ----

void TemplateModal::load() {
    // Without a key, the cached list stays and only the hint changes.
    if (!page.api) {
        hint_label->setText(T(qv::tr("API anahtarı girilmedi — kayıtlı şablon önbelleği gösteriliyor.")));
        return;
    }
    refresh_btn->setEnabled(false);
    // The gateway is copied by value, so the worker thread does not read the page.
    const engine::Gateway gw = *page.api;
    Json filters = Json::object();
    const std::string status = status_combo->currentData().toString().toStdString();
    if (!status.empty()) filters["status"] = status;
    // Each load bumps the generation. A reply from an older load only lowers the pending count and
    // is then dropped, so a slow earlier request cannot overwrite a newer list. The refresh button
    // comes back only when every load, failed or not, has returned.
    const std::uint64_t generation = ++load_generation_;
    ++loads_pending_;
    run_bg(
        this,
        [gw, filters] {
            client::Paged paged = gw.api->templates_all(50, filters);
            Loaded out;
            // Non-object entries are dropped before caching and listing.
            if (paged.items.is_array())
                for (Json& item : paged.items)
                    if (item.is_object()) out.items.push_back(std::move(item));
            if (!out.items.empty()) {
                // A failed cache write must not cost the list just received.
                try {
                    store::save_templates(out.items);
                } catch (const std::exception& e) {
                    engine::detail::log(std::string("template cache not written: ") + e.what());
                }
            }
            out.last = std::move(paged.last);
            return out;
        },
        [this, gw, generation](Loaded loaded) {
            --loads_pending_;
            if (loads_pending_ == 0) refresh_btn->setEnabled(true);
            if (generation != load_generation_) return;
            // On an API failure the hint shows the error and the current list stays as it is.
            if (loaded.last && !gw.ok(*loaded.last)) {
                hint_label->setText(T(api_error_text(gw.t(), loaded.last)));
                return;
            }
            const std::size_t n = loaded.items.size();
            templates = std::move(loaded.items);
            fill_list();
            hint_label->setText(T(qv::tr("{n} şablon", {{"n", std::to_string(n)}})) + "  ·  " +
                                T(qv::tr("Yeni şablonlar Quorvane panelinden oluşturulur ve Meta onayı gerekir.")));
        },
        [this](std::exception_ptr, std::string) {
            --loads_pending_;
            if (loads_pending_ == 0) refresh_btn->setEnabled(true);
        });
}

std::vector<Json> TemplateModal::visible_templates() const {
    const bool approved_only = status_combo->currentData().toString() == "APPROVED";
    std::string waba;
    const Json selected = page.numbers_selected();
    // The WABA of the first selected number filters the list. Templates of another WABA are
    // hidden, while templates without a waba_id, or any template when no number is selected, stay
    // visible.
    if (selected.is_array() && !selected.empty()) waba = text(member(selected[0], "waba_id"));
    // The search is stripped and case-folded, then matched as a substring of the case-folded name.
    const std::string needle = pytext::casefold(pytext::strip(search_edit->text().toStdString()));
    std::vector<Json> out;
    for (const Json& t : templates) {
        if (approved_only && pytext::upper(text(member(t, "status"))) != "APPROVED") continue;
        const std::string own = text(member(t, "waba_id"));
        if (!waba.empty() && !own.empty() && own != waba) continue;
        if (!needle.empty() && pytext::casefold(text(member(t, "name"))).find(needle) == std::string::npos) continue;
        out.push_back(t);
    }
    return out;
}

void TemplateModal::fill_list() {
    // The record selected before the refill: a refill that keeps it selected is no new pick.
    Json before;
    if (const QList<QTableWidgetItem*> sel = list->selectedItems(); !sel.isEmpty()) {
        const int r = sel.front()->row();
        if (r >= 0 && static_cast<std::size_t>(r) < visible.size()) before = visible[static_cast<std::size_t>(r)];
    }
    // visible is replaced only after the previous selection has been read from the old list.
    visible = visible_templates();
    {
        // Signals are blocked so clearing and refilling the table does not fire on_pick for each
        // change.
        const QSignalBlocker block(list);
        list->clearSelection();
        list->setRowCount(static_cast<int>(visible.size()));
        for (std::size_t i = 0; i < visible.size(); ++i) {
            const Json& t = visible[i];
            const QString name = T(text(member(t, "name")));
            const QString tip = name + " · " + T(text(member(t, "category")));
            const std::string status = text(member(t, "status"));
            auto put = [&](int column, const QString& value, bool centred) {
                auto* item = new QTableWidgetItem(value);
                item->setFont(qfont(12));
                item->setToolTip(tip);
                if (centred) item->setTextAlignment(Qt::AlignCenter);
                list->setItem(static_cast<int>(i), column, item);
                return item;
            };
            put(0, "  " + name, false);
            put(1, T(text(member(t, "language"))), true);
            QTableWidgetItem* s = put(2, T(template_status_text(status)), true);
            s->setForeground(QColor(c(pytext::upper(status) == "APPROVED" ? "green" : "warn_txt")));
        }
    }
    // The loop has no break, so the last visible row matching current is the one selected.
    int select = -1;
    if (current.is_object())
        for (std::size_t i = 0; i < visible.size(); ++i)
            if (same_template(visible[i], current)) select = static_cast<int>(i);
    if (select >= 0) {
        // A restored selection of the same template stays silent. A different one runs on_pick,
        // which also refetches its detail.
        const bool changed = !same_template(before, visible[static_cast<std::size_t>(select)]);
        {
            const QSignalBlocker block(list);
            list->selectRow(select);
        }
        if (changed) on_pick();
    }
    // The page's template shows even when no list row holds it.
    if (current.is_object() && !detail_shown_) show_detail(current, same_template(current, page.template_));
}

void TemplateModal::on_pick() {
    const QList<QTableWidgetItem*> sel = list->selectedItems();
    if (sel.isEmpty()) return;
    const int r = sel.front()->row();
    if (r < 0 || static_cast<std::size_t>(r) >= visible.size()) return;
    const Json record = visible[static_cast<std::size_t>(r)];
    // The stored mapping comes back whenever the page's own template is picked; the template already shown
    // keeps what its rows hold.
    const bool restore = same_template(record, page.template_);
    const bool again = detail_shown_ && same_template(record, current);
    // Detail is shown at once only when the list record already carries components; otherwise it
    // waits for the fetched detail.
    if (member(record, "components").is_array() || member(record, "components").is_string()) {
        if (again) {
            // Re-picking the template already shown keeps the values the rows hold now instead of
            // resetting them.
            const Json keep = mapping_value();
            show_detail(record, true, &keep);
        } else {
            show_detail(record, restore);
        }
    }
    const std::string id = text(member(record, "id"));
    // Detail is fetched only with an API key and a numeric id.
    if (!page.api || !all_digits(id)) return;
    const engine::Gateway gw = *page.api;
    ++fetches_pending_;
    run_bg(
        this, [gw, id] { return gw.api->template_(Json(id)); },
        [this, gw, record, restore](client::ApiResponse reply) {
            --fetches_pending_;
            if (!gw.ok(reply)) return;
            const Json& body = reply.body;
            // The reply body may wrap the template under "template" or be the template itself.
            const Json detail = member(body, "template").is_object() ? member(body, "template") : body;
            if (!member(detail, "components").is_array() && !member(detail, "components").is_string()) return;
            // The reply is applied only if the same record is still the selected row; a reply for
            // a row the user left is dropped.
            const QList<QTableWidgetItem*> now = list->selectedItems();
            if (now.isEmpty()) return;
            const int row = now.front()->row();
            if (row < 0 || static_cast<std::size_t>(row) >= visible.size() ||
                visible[static_cast<std::size_t>(row)] != record)
                return;
            Json merged = record;
            // Fetched fields override the list record's, except "ok".
            for (const auto& [k, v] : detail.items())
                if (k != "ok") merged[k] = v;
            // A newer detail of the template already shown keeps what the rows hold now.
            if (same_template(current, merged) && detail_shown_) {
                const Json keep = mapping_value();
                show_detail(merged, true, &keep);
            } else {
                show_detail(merged, restore);
            }
        },
        [this](std::exception_ptr, std::string) { --fetches_pending_; });
}

void TemplateModal::show_detail(const Json& record, bool restore, const Json* keep) {
    // Read before current is overwritten: whether this record is the template already on display.
    const bool same_shown = detail_shown_ && same_template(current, record);
    current = record;
    detail_shown_ = true;
    try {
        info = table_of(page).parse_template(record);
    } catch (const std::exception&) {
        info = nullptr;
    }

    QStringList parts;
    // Empty fields are skipped, so the line holds only known parts, with the name in bold, joined
    // by " · ".
    auto add = [&](const std::string& s, bool bold = false) {
        if (s.empty()) return;
        parts << (bold ? "<b>" + E(s) + "</b>" : E(s));
    };
    add(text(member(record, "name")), true);
    add(text(member(record, "language")));
    add(text(member(record, "category")));
    add(text(member(record, "status")));
    const Json& q = member(record, "quality_score");
    // quality_score may be an object holding "score" or a plain value.
    const std::string quality = q.is_object() ? text(member(q, "score")) : text(q);
    if (!quality.empty()) parts << E(qv::tr("Kalite: {q}", {{"q", quality}}));
    QString detail = parts.join("  ·  ");
    const std::string reason = text(member(record, "rejected_reason"));
    if (!reason.empty()) detail += "<br>" + E(qv::tr("Ret nedeni:")) + " " + E(reason);
    detail_label->setText(detail);

    QStringList raw;
    if (info.is_object()) {
        const std::string format = text(member(info, "header_format"));
        if (format == "TEXT" && !text(member(info, "header_text")).empty())
            raw << T(qv::tr("Başlık:")) + " " + T(text(member(info, "header_text")));
        else if (!format.empty())
            raw << T(qv::tr("Başlık:")) + " [" + T(format) + "]";
        const std::string body = text(member(info, "body_text"));
        raw << (body.empty() ? QString("—") : T(body));
        if (!text(member(info, "footer")).empty()) raw << T(text(member(info, "footer")));
        for (const Json& b : member(info, "buttons")) {
            QString line = "[" + T(text(member(b, "type"))) + "] " + T(text(member(b, "text")));
            if (!text(member(b, "url")).empty()) line += ": " + T(text(member(b, "url")));
            raw << line;
        }
    }
    raw_label->setText(raw.join("\n"));

    // Row sources come first from `keep`, then from the page's mapping when restoring, else empty,
    // which makes every row fall back to default_source.
    if (keep)
        rebuild_rows(*keep);
    else
        rebuild_rows(restore && page.mapping.is_object() ? page.mapping : Json::object());

    // Settling the header media.
    auto_media = nullptr;
    if (has_media_header()) {
        const std::string kind = header_kind();
        if (mode_seg->current() == QString("template")) media_card->show();
        try {
            auto_media = table_of(page).auto_header_media(record, kind);
        } catch (const std::exception&) {
            auto_media = nullptr;
        }
        // An empty object from the client table is treated the same as no automatic media.
        if (auto_media.is_object() && auto_media.empty()) auto_media = nullptr;
        // Media chosen for another kind is dropped, together with its file label and link text.
        if (has_key(media, "kind") && text(member(media, "kind")) != kind) {
            media = Json::object();
            file_label->setText(T(qv::tr("Dosya seçilmedi")));
            link_edit->clear();
        }
        // A user file, or a link that is not stored media, survives only when restoring the page's
        // template, re-showing the same template or keeping rows. Otherwise automatic media
        // replaces it. Without automatic media, stored media left from another template is
        // cleared.
        const bool keep_media = restore || same_shown || keep;
        const bool custom = keep_media && (has_key(media, "path") || (has_key(media, "link") && !is_stored_media(media)));
        if (auto_media.is_object() && !custom)
            media = auto_media;
        else if (!auto_media.is_object() && is_stored_media(media))
            media = Json::object();
        media["kind"] = kind;
        kind_label->setText(T(qv::tr("Tür: {k}", {{"k", pytext::upper(kind)}})));
        rules_label->setText(rules_text(kind));
        media_sync();
    }
    media_card->setVisible(mode_seg->current() != QString("freeform") && has_media_header());
    media_render();
    preview();
}

void TemplateModal::rebuild_rows(const Json& old_mapping) {
    // Row pointers are cleared before the entries go; every widget of the card, including the
    // trailing hint label, is then discarded.
    for (RowEntry& entry : rows_map) entry.row = nullptr;
    rows_map.clear();
    while (QLayoutItem* item = mapping_layout->takeAt(0)) {
        if (QWidget* w = item->widget()) discard_widget(w);
        delete item;
    }
    auto on_change = [this] { preview(); };
    // Old sources are reused by position, not by variable name. If the old body had 2 entries and
    // the new template has 3 variables, the third gets default_source(2, columns).
    auto old_at = [&](const char* part, std::size_t i) -> std::optional<Json> {
        const Json& list_of = member(old_mapping, part);
        if (list_of.is_array() && i < list_of.size()) return list_of[i];
        return std::nullopt;
    };
    if (info.is_object()) {
        std::size_t i = 0;
        for (const Json& n : member(info, "header_vars")) {
            const Json src = old_at("header", i).value_or(default_source(i, columns));
            auto* row = new MappingRow(T(qv::tr("Başlık")) + " {{" + T(text(n)) + "}}", columns, src, on_change);
            // A variable that is not an integer is recorded with index 0.
            rows_map.push_back({"header", n.is_number_integer() ? n.get<std::int64_t>() : 0, row});
            ++i;
        }
        i = 0;
        for (const Json& n : member(info, "body_vars")) {
            const Json src = old_at("body", i).value_or(default_source(i, columns));
            auto* row = new MappingRow("{{" + T(text(n)) + "}}", columns, src, on_change);
            rows_map.push_back({"body", n.is_number_integer() ? n.get<std::int64_t>() : 0, row});
            ++i;
        }
        i = 0;
        for (const Json& b : member(info, "url_buttons")) {
            const std::int64_t index = member(b, "index").is_number_integer() ? member(b, "index").get<std::int64_t>() : 0;
            // URL buttons default to an empty constant. An old button entry is reused only when
            // its "source" is an object.
            Json src = Json{{"kind", "const"}, {"column", ""}, {"text", ""}};
            if (const auto old = old_at("buttons", i); old && member(*old, "source").is_object())
                src = member(*old, "source");
            auto* row = new MappingRow(T(qv::tr("Buton")) + " " + QString::number(index + 1), columns, src, on_change);
            rows_map.push_back({"button", index, row});
            ++i;
        }
    }
    // One tag width for the card, so a long tag ("Başlık {{12}}") is not cut and the combos stay aligned.
    int tag_width = 58;
    // The widest tag hint, but at least 58 px, becomes the width of every tag.
    for (const RowEntry& entry : rows_map) tag_width = std::max(tag_width, entry.row->tag->sizeHint().width());
    for (const RowEntry& entry : rows_map) {
        entry.row->tag->setFixedWidth(tag_width);
        mapping_layout->addWidget(entry.row);
    }
    if (rows_map.empty()) {
        mapping_layout->addWidget(lab(T(qv::tr("Bu şablonda değişken yok.")), 12, 400, "sub"));
    } else {
        mapping_layout->addWidget(lab(T(qv::tr("Boş kalan parametreli satırlar “Eksik parametre” olarak atlanır "
                                               "(Meta boş parametreyi reddeder).")),
                                      11, 400, "hint", true));
    }
}

// Entries keep rows_map order within each part. Buttons are wrapped with their index, while header
// and body entries are bare row values.
Json TemplateModal::mapping_value() const {
    Json out = {{"header", Json::array()}, {"body", Json::array()}, {"buttons", Json::array()}};
    for (const RowEntry& entry : rows_map) {
        if (entry.part == "header")
            out["header"].push_back(entry.row->value());
        else if (entry.part == "body")
            out["body"].push_back(entry.row->value());
        else
            out["buttons"].push_back(Json{{"index", entry.index}, {"source", entry.row->value()}});
    }
    return out;
}

// ---- header media ----

void TemplateModal::media_sync() {
    // With automatic media the source segment and the file and link inputs are hidden; they appear
    // only for manual media.
    const bool manual = !auto_media.is_object();
    const bool link = source_seg->current() == QString("link");
    source_seg->setVisible(manual);
    file_row->setVisible(manual && !link);
    link_edit->setVisible(manual && link);
    preview();
}

void TemplateModal::media_render() {
    const bool has = has_media_header();
    const bool stored = is_stored_media(media);
    const bool has_path = has_key(media, "path");
    // The box appears only for automatic media or a chosen file. The warning appears when the
    // template needs media and none of automatic media, a file or a link exists.
    media_box->setVisible(has && (auto_media.is_object() || has_path));
    media_warning->setVisible(has && !auto_media.is_object() && !has_path && !has_key(media, "link"));
    rules_label->setVisible(has && (!auto_media.is_object() || !stored));
    media_sync();
    // A hidden box needs no name, facts or thumbnail.
    if (media_box->isHidden()) return;

    // The kind comes from the media, then from the automatic media, then defaults to "image".
    std::string kind = text(member(media, "kind"));
    if (kind.empty()) kind = text(member(auto_media, "kind"));
    if (kind.empty()) kind = "image";
    std::string name;
    QStringList facts;
    // Three displays follow: stored automatic media, a local file, or a custom link.
    if (stored) {
        name = text(member(media, "filename"));
        if (name.empty()) name = text(member(media, "display_name"));
        if (name.empty()) name = link_basename(text(member(media, "link")));
        const std::string size = human_size(member(media, "file_size"));
        if (!size.empty()) facts << T(size);
        const std::string mime = text(member(media, "mime_type"));
        facts << T(mime.empty() ? pytext::upper(kind) : mime);
        media_badge->setText(T(qv::tr("Quorvane'den otomatik")));
        media_badge->set_tone("brand");
    } else if (has_path) {
        const std::string path = text(member(media, "path"));
        name = base_name(path);
        std::error_code ec;
        // The error-code overload keeps a missing or unreadable file from throwing; the size is
        // simply left out.
        const auto bytes = std::filesystem::file_size(path, ec);
        if (!ec) facts << T(human_size(Json(static_cast<std::uint64_t>(bytes))));
        facts << T(pytext::upper(kind));
        media_badge->setText(T(qv::tr("Özel dosya")));
        media_badge->set_tone({});
    } else {
        name = link_basename(text(member(media, "link")));
        facts << T(pytext::upper(kind));
        media_badge->setText(T(qv::tr("Özel bağlantı")));
        media_badge->set_tone({});
    }
    media_name->setText(name.empty() ? QString("—") : T(name));
    const std::string where = has_key(media, "link") ? text(member(media, "link")) : text(member(media, "path"));
    media_name->setToolTip(T(where));
    media_facts->setText(facts.join(" · "));
    // "Back to default" is offered only when automatic media exists and something custom replaced
    // it.
    default_btn->setVisible(auto_media.is_object() && !stored);
    render_thumb();
}

void TemplateModal::render_thumb() {
    const std::string path = text(member(media, "path"));
    const std::string source = path.empty() ? text(member(media, "link")) : path;
    // thumb_target names the source this render is for. show_file ignores any result whose target
    // no longer matches, so a late download cannot paint over a newer choice.
    thumb_target = T(source);
    std::string kind = text(member(media, "kind"));
    if (kind.empty()) kind = text(member(auto_media, "kind"));
    const qreal dpr = thumb->devicePixelRatioF();
    // Video and document media show an icon, never a frame of the file.
    if (kind == "video" || kind == "document") {
        thumb->setPixmap(icon_pixmap(kind == "video" ? "VIDEO" : "DOCUMENT", dpr));
        return;
    }
    auto show_file = [this, dpr](const QString& target, const QString& file) {
        if (thumb_target != target) return;
        const std::optional<QPixmap> pix = cover_70(file);
        thumb->setPixmap(pix ? *pix : icon_pixmap("PHOTO", dpr));
    };
    if (source.empty()) {
        thumb->setPixmap(icon_pixmap("PHOTO", dpr));
        return;
    }
    if (!path.empty()) {
        show_file(thumb_target, T(path));
        return;
    }
    std::error_code ec;
    // A link already in the media cache is drawn from disk without a download.
    const std::filesystem::path cached = media_cache_path(source);
    if (std::filesystem::is_regular_file(cached, ec)) {
        show_file(thumb_target, T(cached.string()));
        return;
    }
    // The placeholder shows while the background fetch runs; a failed or empty fetch leaves it in
    // place.
    thumb->setPixmap(icon_pixmap("PHOTO", dpr));
    const QString target = thumb_target;
    FetchOptions options;
    options.ca_file = page.media_ca_file();
    options.allow_loopback = page.media_allow_loopback();
    run_bg(
        this, [source, options] { return fetch_media(source, options); },
        [show_file, target](std::optional<std::filesystem::path> file) {
            if (file) show_file(target, T(file->string()));
        },
        [](std::exception_ptr, std::string) {}, "wa-thumb");
}

bool TemplateModal::header_file_ok(const std::string& kind, const std::string& path) {
    std::optional<std::string> problem;
    try {
        // An empty problem string or no problem means the file is accepted. A throw, such as a
        // missing client library, counts as "missing" and gets the type warning.
        problem = table_of(page).check_header_file(kind, std::filesystem::path(path));
    } catch (const std::exception&) {
        problem = "missing";
    }
    if (problem && *problem == "size") {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Dosya boyutu sınırı aşıyor.")));
        return false;
    }
    if (problem && !problem->empty()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Bu dosya türü şablon başlığında desteklenmiyor.")));
        return false;
    }
    return true;
}

void TemplateModal::pick_file() {
    std::string kind = text(member(media, "kind"));
    if (kind.empty()) kind = "image";
    const std::optional<QString> chosen = choose_open_file(this, T(qv::tr("Dosya Seç")), pick_filter(kind));
    if (!chosen || chosen->isEmpty()) return;
    const std::string path = chosen->toStdString();
    if (!header_file_ok(kind, path)) return;
    // Re-picking the same path keeps the existing record and any extra keys it carries, such as
    // "ids"; a new path starts a fresh record.
    if (text(member(media, "path")) != path) media = Json{{"kind", kind}, {"path", path}, {"filename", base_name(path)}};
    file_label->setText(T(base_name(path)));
    media_render();
    preview();
}

void TemplateModal::media_default() {
    // Does nothing without automatic media.
    if (!auto_media.is_object()) return;
    media = auto_media;
    media_render();
    preview();
}

// ---- mode, preview ----

void TemplateModal::mode_changed() {
    const bool tpl = mode_seg->current() != QString("freeform");
    mapping_card->setVisible(tpl);
    // The media card needs both template mode and a media header.
    media_card->setVisible(tpl && has_media_header());
    text_card->setVisible(!tpl);
    preview();
}

Json TemplateModal::sample_row() const {
    // With no rows, a built-in sample lets the preview still show filled variables.
    if (page.rows.empty())
        return Json{{"title", qv::tr("Örnek Firma")}, {"isim", "Ayşe"}, {"address", "Konya"},
                    {"category", qv::tr("Kategori")}};
    // Clamped again in case the spinner range was set before the rows changed.
    const int n = std::clamp(sample_spin->value(), 1, static_cast<int>(page.rows.size()));
    return page.rows[static_cast<std::size_t>(n - 1)];
}

void TemplateModal::preview() {
    // Returns early for calls that arrive before the preview card exists.
    if (!bubble) return;
    const Json row = sample_row();
    const std::string name = recipients::display_name(row);
    sample_label->setText(T(qv::tr("Önizleme örnek kişi: {name}", {{"name", name.empty() ? "—" : name}})));
    if (mode_seg->current() == QString("freeform")) {
        const std::string out = recipients::fmt_freeform(text_edit->toPlainText().toStdString(), row);
        QString html = out.empty() ? QString("—") : E(out);
        html.replace("\n", "<br>");
        bubble->setText(html);
        return;
    }
    if (!current.is_object() || !info.is_object()) {
        bubble->setText(E(qv::tr("Şablon seçilmedi")));
        return;
    }
    const client::Table* table = page.client_table();
    if (!table) {
        bubble->setText(E(qv::tr("Şablon seçilmedi")));
        return;
    }
    // The mapping is resolved live from the rows against the sample row. Values and template text
    // are both HTML-escaped before render_text, so substitution works on escaped text.
    const recipients::ResolvedParams resolved = recipients::resolve_params(row, mapping_value());
    auto escaped_values = [&](const char* part) {
        std::vector<std::string> out;
        for (const Json& v : member(resolved.params, part))
            out.push_back(T(text(v)).toHtmlEscaped().toStdString());
        return out;
    };
    QStringList parts;
    const std::string format = text(member(info, "header_format"));
    if (format == "TEXT" && !text(member(info, "header_text")).empty()) {
        const std::string header = E(text(member(info, "header_text"))).toStdString();
        parts << "<b>" + T(table->render_text(header, escaped_values("header"))) + "</b>";
    } else if (is_media_format(format)) {
        std::string what;
        // Stored or file media is named by filename, display name, file base name, then link base
        // name. In link mode the typed link is shown; otherwise the header shows as not chosen.
        if (is_stored_media(media) || has_key(media, "path")) {
            what = text(member(media, "filename"));
            if (what.empty()) what = text(member(media, "display_name"));
            if (what.empty()) what = base_name(text(member(media, "path")));
            if (what.empty()) what = link_basename(text(member(media, "link")));
        } else if (source_seg->current() == QString("link")) {
            what = pytext::strip(link_edit->text().toStdString());
        }
        parts << "<i>[" + E(format) + ": " + (what.empty() ? E(qv::tr("seçilmedi")) : E(what)) + "]</i>";
    }
    QString body = T(table->render_text(E(text(member(info, "body_text"))).toStdString(), escaped_values("body")));
    body.replace("\n", "<br>");
    parts << body;
    if (!text(member(info, "footer")).empty())
        parts << QString("<span style=\"color:%1\">%2</span>").arg(c("hint"), E(text(member(info, "footer"))));
    for (const Json& b : member(info, "buttons"))
        parts << QString("<span style=\"color:%1\">› %2</span>").arg(c("blue"), E(text(member(b, "text"))));
    QString html = parts.join("<br>");
    // The warning uses the palette's "red" accent when ACCENTS has one, else the fixed default.
    if (resolved.missing) {
        QString red = "#EF4444";
        for (const auto& [key, value] : ACCENTS)
            if (key == "red") red = QString::fromUtf8(value.data(), static_cast<int>(value.size()));
        html += QString("<br><br><span style=\"color:%1\">%2</span>").arg(red, E(qv::tr("Eksik şablon parametresi")));
    }
    bubble->setText(html);
}

// ---- sync ----

void TemplateModal::meta_sync() {
    if (!page.api) return;
    const engine::Gateway gw = *page.api;
    const std::vector<std::string> ids = page.pnids();
    // Sync runs for the first phone-number id, or with a null id when none is selected.
    const Json pnid = ids.empty() ? Json() : Json(ids.front());
    sync_btn->setEnabled(false);
    run_bg(
        this, [gw, pnid] { return gw.api->sync_templates(pnid); },
        [this, gw](client::ApiResponse reply) {
            if (gw.ok(reply)) {
                QString message = T(qv::tr("Senkron tamamlandı"));
                const Json& changed = member(reply.body, "templates_changed");
                if (!changed.is_null()) message += " (" + T(text(changed)) + ")";
                toast(this, message, "success");
                sync_btn->setEnabled(true);
                // The button is re-enabled before the reload so the list refresh is not blocked.
                load();
                return;
            }
            if (gw.t().code(reply) == "sync_rate_limited" || reply.status == 429) {
                const std::optional<double> after = gw.t().retry_after(reply);
                // the gateway's figure is outside input: a day at most before it becomes an int
                const int seconds = after ? static_cast<int>(std::min(*after, 86400.0)) : 0;
                // A missing, zero or negative wait becomes 60 seconds. A wait of 12.7 truncates to
                // 12.
                sync_left = seconds > 0 ? seconds : 60;
                countdown();
                return;
            }
            sync_btn->setEnabled(true);
            error(this, T(qv::tr("Hata")), T(api_error_text(gw.t(), reply)));
        },
        [this](std::exception_ptr, std::string) { sync_btn->setEnabled(true); });
}

// The button stays disabled from meta_sync through the countdown. With sync_left 3 it shows 3, 2
// and 1, one step per sync_step_ms, then re-enables with its normal label.
void TemplateModal::countdown() {
    if (sync_left > 0) {
        sync_btn->setText(amp(T(qv::tr("Tekrar: {n} sn", {{"n", std::to_string(sync_left)}}))));
        --sync_left;
        later(page.timing().sync_step_ms, this, [this] { countdown(); });
        return;
    }
    sync_btn->setEnabled(true);
    sync_btn->setText(amp(T(qv::tr("Meta'dan Senkronla"))));
}

// ---- saving ----

bool TemplateModal::save() {
    // A campaign confirmed or resumed while this was open keeps the page's message as it was.
    if (page.refuse_choice_change(this)) return false;
    const QString warn_title = T(qv::tr("Uyarı"));
    // Free text must be non-empty after stripping. Choosing it clears the page's header media.
    if (mode_seg->current() == QString("freeform")) {
        const std::string body = pytext::strip(text_edit->toPlainText().toStdString());
        if (body.empty()) {
            warn(this, warn_title, T(qv::tr("Mesaj boş olamaz.")));
            return false;
        }
        page.mode = "freeform";
        page.freeform_text = body;
        page.header_media = nullptr;
    } else {
        if (!current.is_object()) {
            warn(this, warn_title, T(qv::tr("Bir şablon seçin.")));
            return false;
        }
        const std::string status = text(member(current, "status"));
        // A template with no status passes; any other non-approved status needs confirmation.
        if (!status.empty() && pytext::upper(status) != "APPROVED" &&
            !confirm(this, warn_title, T(qv::tr("Bu şablon onaylı değil; gönderim reddedilir. Yine de seçilsin mi?"))))
            return false;
        Json settled = nullptr;
        if (has_media_header()) {
            const std::string kind = header_kind();
            bool file_case = false;
            if (is_stored_media(media)) {
                settled = media;
            } else if (has_key(media, "path") && auto_media.is_object()) {
                settled = media;
                settled["kind"] = kind;
                file_case = true;
            } else if (source_seg->current() == QString("link")) {
                const std::string link = pytext::strip(link_edit->text().toStdString());
                if (!is_https_link(link)) {
                    warn(this, warn_title, T(qv::tr("Bağlantı https:// ile başlamalı.")));
                    return false;
                }
                // Only documents carry a filename, taken from the link's base name; other kinds
                // store null.
                settled = Json{{"kind", kind}, {"link", link},
                               {"filename", kind == "document" ? Json(link_basename(link)) : Json()}};
            } else {
                if (!has_key(media, "path")) {
                    warn(this, warn_title, T(qv::tr("Başlık medyası için dosya seçin.")));
                    return false;
                }
                settled = media;
                settled["kind"] = kind;
                file_case = true;
            }
            if (file_case) {
                // The file may have changed since it was chosen.
                if (!header_file_ok(kind, text(member(settled, "path")))) return false;
                // Earlier "ids" carry over only when the path is unchanged; a different file
                // starts with an empty object.
                const bool same_path = text(member(page.header_media, "path")) == text(member(settled, "path"));
                const Json& ids = member(page.header_media, "ids");
                settled["ids"] = same_path && ids.is_object() ? ids : Json::object();
            }
        }
        Json selection = Json::object();
        // Only these keys of the shown template are stored on the page, whatever else the fetched
        // detail held.
        for (const char* key : {"id", "name", "language", "category", "status", "waba_id", "components",
                                "meta_template_id", "header_media"})
            selection[key] = member(current, key);
        page.mode = "template";
        page.template_ = std::move(selection);
        page.mapping = mapping_value();
        page.header_media = std::move(settled);
    }
    // Persisting, the summary refresh and re-preparing the rows all run before the dialog closes,
    // so the page reflects the new choice at once.
    page.save_selection();
    page.refresh_summary();
    page.reprepare();
    accept();
    return true;
}

}  // namespace qv::whatsapp_page
