/*
 * Extends a walk with steps that drive the WhatsApp page's template dialog by real clicks and
 * typed keys. add_template_steps first seeds the fake gateway with an approved template and a
 * pending one. The approved template has an image header, two body placeholders and a URL button.
 * It then writes a header picture and installs a chooser hook that answers open requests with it.
 * The last existing step's action is replaced by a click on the template button, and the new steps
 * follow, the displaced action running last. Steps share small heap values (prep generation,
 * opened combo, last rects) through shared_ptr captures, because their lambdas run on different
 * timer ticks.
 */
#include "template_walk.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QTableWidget>

#include <memory>
#include <string>

#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/pages/whatsapp_page/template_dialog.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app/whatsapp_api/store/store.h"
#include "fakes/fake_gateway.h"

namespace qv::wa_walk {

namespace {

using walk::click;
using walk::click_at;
using walk::report;
using walk::Step;
using whatsapp_page::TemplateModal;

// Name of the approved template seeded below; the list, the current record, the page summary and
// the stored selection are all checked against it.
constexpr const char* NAME = "bahar_tanitim";

// True once `w` shows at the same place on two checks in a row: freshly built rows are laid out a pass
// after they are added, and a click before that lands elsewhere.
bool settled(QWidget* w, std::shared_ptr<QRect> last) {
    // An absent or hidden widget is never settled and leaves the stored rect untouched.
    if (!w || !w->isVisible()) return false;
    const QRect now(w->mapToGlobal(QPoint(0, 0)), w->size());
    // On the first look `last` still holds a default QRect, so a visible widget needs at least two
    // equal readings before this returns true.
    const bool same = now == *last;
    *last = now;
    return same;
}

// A text member of a record that may be null; a check must not throw inside the dialog's event loop.
std::string text_of(const Json& record, const char* key) {
    // Every missing, non-object or non-string case gives an empty string, which no check here
    // expects, so the check stays false and the step keeps waiting.
    if (!record.is_object() || !record.contains(key) || !record[key].is_string()) return {};
    return record[key].get<std::string>();
}

// The dialog's button whose trimmed label equals `text`, or null so the caller can report a
// failure instead of dereferencing.
QPushButton* footer_button(TemplateModal& d, const QString& text) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text().trimmed() == text) return b;
    return nullptr;
}

}  // namespace

void add_template_steps(std::vector<Step>& steps, whatsapp_page::WhatsAppPage& page, fakes::FakeGateway& gateway,
                        const std::filesystem::path& dir) {
    // Seeded before any step runs, so the dialog's first fetch already sees both records; the
    // pending one gives the approved-only listing something to leave out.
    gateway.edit_state([](Json& state) {
        state["templates"].push_back(
            {{"id", 401},
             {"name", NAME},
             {"language", "tr"},
             {"category", "MARKETING"},
             {"status", "APPROVED"},
             {"waba_id", 501},
             {"components",
              Json::array({{{"type", "HEADER"}, {"format", "IMAGE"}},
                           {{"type", "BODY"}, {"text", "Merhaba {{1}}, {{2}} şubemizde bahar indirimi başladı!"}},
                           {{"type", "BUTTONS"},
                            {"buttons", Json::array({{{"type", "URL"}, {"text", "Kampanya"},
                                                      {"url", "https://ornek.example/k/{{1}}"}}})}}})}});
        state["templates"].push_back({{"id", 402},
                                      {"name", "taslak"},
                                      {"language", "tr"},
                                      {"status", "PENDING"},
                                      {"waba_id", 501},
                                      {"components", Json::array({{{"type", "BODY"}, {"text", "Taslak"}}})}});
    });
    // The picture lives in `dir` so the chooser hands back a real file; its base name is what the
    // file label and the page summary are checked for.
    const std::string picture = (dir / "bahar_afis.png").string();
    {
        // Scoped so the image is released once saved.
        QImage image(200, 120, QImage::Format_RGB32);
        image.fill(QColor("#0EA5A5"));
        image.save(QString::fromStdString(picture), "PNG");
    }
    // The new hook captures a shared slot that receives the hook set_chooser_hook returns, so
    // requests other than "open" fall through to that one, or get nullopt when there was none.
    auto previous = std::make_shared<ui_kit::ChooserHook>();
    *previous = ui_kit::set_chooser_hook([previous, picture](const ui_kit::ChooserRequest& request) -> std::optional<QString> {
        if (request.kind == "open") return QString::fromStdString(picture);
        return *previous ? (*previous)(request) : std::nullopt;
    });

    // Looked up on each use, since the modal exists only after the template button is clicked and
    // is gone after saving; qobject_cast gives null for a modal of another kind.
    auto dialog = [&page]() -> TemplateModal* { return qobject_cast<TemplateModal*>(page.open_modal()); };
    // The page's prep_generation just before the dialog opens; the last check needs it to have
    // grown, showing the rows were prepared again after saving.
    auto generation = std::make_shared<std::uint64_t>(0);
    // Set by the step that clicks the second body row's column box and read by the next two, which
    // run while that box's popup is open.
    auto combo_open = std::make_shared<QComboBox*>(nullptr);
    auto last = std::make_shared<QRect>();
    auto list_last = std::make_shared<QRect>();

    // The former last action is kept and becomes the act of the final step here, so it still
    // happens after all these steps.
    const std::function<void()> finish = steps.back().act;
    // The last existing step now records the generation, scrolls the left pane so the template
    // button is on screen, and clicks it.
    steps.back().act = [&page, generation] {
        *generation = page.prep_generation;
        for (QScrollArea* area : page.findChildren<QScrollArea*>())
            if (area->objectName() == "WaLeftScroll") area->ensureWidgetVisible(page.template_btn);
        click(page.template_btn);
    };
    const std::vector<Step> mine = {
        {"'Şablon & Parametre Eşleme' opens; 'Onaylı' lists only the approved templates, asked with status=APPROVED",
         [&, dialog, list_last] {
             TemplateModal* d = dialog();
             // Waits for loading to end and the list's place to be stable, so the rect used by the
             // click below is where the row really is.
             if (!d || !d->isVisible() || d->loading() || !settled(d->list, list_last)) return false;
             QStringList names;
             // `visible` holds the listed templates; the expected list is "welcome" then NAME,
             // with the pending "taslak" absent.
             for (const Json& t : d->visible) names << QString::fromStdString(t["name"].get<std::string>());
             bool asked = false;
             // Scans every recorded request for a path ending in /templates with status=APPROVED,
             // so the filter must have been asked of the gateway and not only applied in the list.
             for (const auto& r : gateway.requests())
                 for (const auto& [k, v] : r.params())
                     if (r.path.ends_with("/templates") && k == "status" && v == "APPROVED") asked = true;
             return asked && names == QStringList{"welcome", NAME} && d->list->rowCount() == 2;
         },
         [dialog] {
             TemplateModal* d = dialog();
             // Row 1 is NAME, second in the expected list; the click goes to its first cell inside
             // the viewport.
             click_at(d->list->viewport(), d->list->visualItemRect(d->list->item(1, 0)));
         },
         {},
         [dialog] {
             TemplateModal* d = dialog();
             return d ? QString("%1 rows, loading %2").arg(d->list->rowCount()).arg(d->loading()) : QString("no dialog");
         }},
        {"a click picks it: two body rows and the URL button's row, and the image header asks for a file",
         [dialog, last] {
             TemplateModal* d = dialog();
             // For this template rows_map has three entries: 0 and 1 are the body's {{1}} and
             // {{2}}, 2 is the URL button's {{1}} tagged "Buton 1"; the media warning shows
             // because the image header has no file yet.
             return d && !d->fetching() && text_of(d->current, "name") == NAME && d->rows_map.size() == 3 &&
                    settled(d->rows_map[1].row->column_combo, last) &&
                    d->rows_map[2].row->tag->text() == "Buton 1" && d->media_warning->isVisible() &&
                    d->file_btn->isVisible();
         },
         [dialog, combo_open] {
             *combo_open = dialog()->rows_map[1].row->column_combo;
             // The popup opened here runs its own loop; the walk's timer still ticks, so the next
             // steps act inside it.
             click(*combo_open);
         }},
        {"the second placeholder's column list opens",
         [combo_open] { return *combo_open && (*combo_open)->view()->isVisible(); },
         [combo_open] {
             QComboBox* box = *combo_open;
             // The item is found by its data; when "adres" is missing the failure is reported,
             // nothing is clicked, and the next step times out.
             const int i = box->findData("adres");
             if (i < 0) return report(false, "the column list offers 'adres'");
             click_at(box->view()->viewport(), box->view()->visualRect(box->model()->index(i, 0)));
         }},
        {"{{2}} maps to 'adres'",
         [dialog] {
             TemplateModal* d = dialog();
             // The popup must also have closed, showing the choice was taken and not only hovered.
             return d && d->rows_map[1].row->value()["column"] == "adres" &&
                    !d->rows_map[1].row->column_combo->view()->isVisible();
         },
         [dialog] {
             // A click focuses the button row's field, then xdotool types real keys 30 ms apart.
             click(dialog()->rows_map[2].row->text_edit);
             walk::xdotool({"type", "--delay", "30", "bahar"});
         }},
        {"the URL button's text is typed and no parameter is missing any more",
         [dialog] {
             TemplateModal* d = dialog();
             // The bubble losing its missing-parameter text is how the dialog shows nothing is
             // left unmapped.
             return d && d->rows_map[2].row->text_edit->text() == "bahar" &&
                    !d->bubble->text().contains("Eksik şablon parametresi");
         },
         [dialog] { click(dialog()->file_btn); },
         {},
         [dialog] { return dialog() ? dialog()->rows_map[2].row->text_edit->text() : QString(); }},
        {"'Dosya Seç' takes the picture as a custom file",
         [dialog, picture] {
             TemplateModal* d = dialog();
             // The file button goes through the chooser hook, which answers with `picture`; badge,
             // base-name label and hidden warning show the dialog took it.
             return d && text_of(d->media, "path") == picture && d->media_badge->text() == "Özel dosya" &&
                    d->file_label->text() == "bahar_afis.png" && !d->media_warning->isVisible();
         },
         [dialog] {
             // Looked up by label; when absent the failure is reported and the next step times
             // out.
             QPushButton* save = footer_button(*dialog(), "Kaydet ve Kapat");
             if (!save) return report(false, "the dialog has 'Kaydet ve Kapat'");
             click(save);
         },
         {},
         [dialog] {
             TemplateModal* d = dialog();
             if (!d) return QString("no dialog");
             return QString::fromStdString(text_of(d->media, "path")) + " | " + d->media_badge->text() + " | " +
                    d->file_label->text() + " | warning " + (d->media_warning->isVisible() ? "shown" : "hidden") +
                    ": " + d->media_warning->text();
         }},
        {"saving closes it; the summary names the template and the rows are prepared again with the mapping",
         [&page, generation, picture] {
             // Waits for the modal to be gone and for prep_generation to pass the value saved
             // before opening.
             if (page.open_modal() || page.prep_generation <= *generation) return false;
             // The stored selection must carry the template name, the second body column, the
             // button's typed text and the header file path.
             Json stored = whatsapp_api::store::get_json(whatsapp_api::store::K_SELECTION);
             return page.sum_template->text() == QString("Şablon: %1 (tr)").arg(NAME) &&
                    page.sum_media->text().contains("bahar_afis.png") && page.prepared.size() == page.rows.size() &&
                    stored["template"]["name"] == NAME && stored["mapping"]["body"][1]["column"] == "adres" &&
                    stored["mapping"]["buttons"][0]["source"]["text"] == "bahar" &&
                    stored["header_media"]["path"] == picture;
         },
         finish, {}, [&page] { return page.sum_template->text() + " | " + page.sum_media->text(); }},
    };
    // Appended after the existing steps, whose last one now opens the dialog.
    steps.insert(steps.end(), mine.begin(), mine.end());
}

}  // namespace qv::wa_walk
