// The WhatsApp tab's dialogs walked with real X input, as steps of wa_walk on a connected page:
// - "API Bağlantı Ayarları": remove the stored key, type the live key, test it (LIVE, number 1001 ticked, the
//   four read permissions green), save; the card reads "Bağlı" again;
// - "Veri Seti Düzenle": pick a CSV, keep the guessed mapping, import, "Kaydet ve Kapat"; the page previews
//   the new list;
// - "Gönderim Ayarları": "Yavaş", hours 22:00–06:00, a daily cap of 50, save; the speed and hours summary
//   rows change.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimeEdit>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/api_settings.h"
#include "app_qt/pages/whatsapp_page/dataset_dialog.h"
#include "app_qt/pages/whatsapp_page/send_settings.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app/whatsapp_api/store/settings.h"
#include "fakes/fake_gateway.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/step_walk.h"

namespace qv::walk {

namespace detail {

// Returns the page's open modal as a D only while it is visible and its native window is exposed,
// and nullptr otherwise. A step's check that calls it therefore reads false until the dialog is
// really on screen and can take X input.
template <class D>
D* open_dialog(const whatsapp_page::WhatsAppPage& page) {
    auto* dialog = qobject_cast<D*>(page.open_modal());
    return dialog && dialog->isVisible() && dialog->windowHandle() && dialog->windowHandle()->isExposed() ? dialog
                                                                                                            : nullptr;
}

// Scrolls the widget into its scroll area's view, then clicks it at `rect` (its whole rect when empty).
inline void reveal_click(QWidget* w, QRect rect = {}) {
    // Walks up the parents to the nearest QScrollArea and scrolls only that one; a widget outside
    // any scroll area is clicked where it is.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            // The 10-pixel margins keep the widget clear of the area's edges after scrolling.
            area->ensureWidgetVisible(w, 10, 10);
            break;
        }
    // Lets the scroll's move be handled before the click, so the click lands where the widget now
    // is.
    QCoreApplication::processEvents();
    // A default QRect is empty, so a call without `rect` clicks the middle of the whole widget, as
    // click_at places it.
    click_at(w, rect.isEmpty() ? w->rect() : rect);
}

// Searches every descendant, not just a footer row, and returns the first visible button whose
// text matches exactly. Hidden buttons are skipped, and nullptr comes back when none matches.
inline QAbstractButton* footer_button(const QWidget* dialog, const QString& text) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

// A missing button is reported as a failed check instead of being clicked through a null pointer.
inline void click_footer(const QWidget* dialog, const QString& text) {
    if (QAbstractButton* b = footer_button(dialog, text))
        click_at(b, b->rect());
    else
        report(false, "the dialog has a button " + text);
}

// Open and done growing, so what it holds stays where it is.
inline bool opened(const ui_kit::CollapsibleSection* section) {
    // The body's maximum height back at QWIDGETSIZE_MAX is what this takes as the end of the
    // section's growth. While it is capped, the content can still shift.
    const QWidget* body = section->body();
    return section->is_expanded() && body->isVisible() && body->maximumHeight() == QWIDGETSIZE_MAX;
}

// Moves a time field's hour to `hour` by arrow keys on its hour section.
inline void set_hour_by_keys(QTimeEdit* edit, int hour) {
    // The starting hour is read before the click, because the keys move the value relative to it.
    const int from = edit->time().hour();
    // Clicks the field's left part (x 4 to 18), where the hour section is. The click happens even
    // when no keys follow, so the field still gets the focus.
    reveal_click(edit, QRect(4, 0, 14, edit->height()));
    if (hour == from) return;
    // Presses the key |hour − from| times in one direction and never takes the shorter way past
    // midnight. For example, 9 to 22 is 13 presses of Up, and 23 to 6 is 17 presses of Down.
    xdotool({"key", "--delay", "30", "--repeat", QString::number(std::abs(hour - from)), hour > from ? "Up" : "Down"});
}

}  // namespace detail

// The steps; `csv_dir` receives the CSV the data-set dialog imports.
inline std::vector<Step> whatsapp_dialog_steps(whatsapp_page::WhatsAppPage& page, const std::filesystem::path& csv_dir) {
    using whatsapp_page::ApiSettingsModal;
    using whatsapp_page::DatasetModal;
    using whatsapp_page::SendSettingsModal;
    namespace store = whatsapp_api::store;

    // Holds what the steps share across calls: the summary texts from before the send settings,
    // the chooser hook that was replaced, and the CSV's path.
    struct State {
        QString speed_before;
        QString schedule_before;
        ui_kit::ChooserHook previous_chooser;
        std::filesystem::path csv;
    };
    // Each lambda that needs the State copies this pointer, so the State lives as long as any step
    // that holds it, well past this function's return.
    auto st = std::make_shared<State>();
    // Later checks expect a list named "Yeni Liste", the same as this file's stem.
    st->csv = csv_dir / "Yeni Liste.csv";
    // Binary mode keeps the "\n" line ends as written. The four data rows are what the preview
    // check counts, and the "Telefon" header is what the guessed mapping must pick for "telefon".
    std::ofstream(st->csv, std::ios::binary) << "Firma,Telefon,Adres\n"
                                                "Kafe Ada,0532 111 22 33,Kadıköy\n"
                                                "Fırın Baran,0533 444 55 66,Beşiktaş\n"
                                                "Çiçekçi Can,0534 777 88 99,Üsküdar\n"
                                                "Berber Deniz,0535 123 45 67,Şişli\n";
    // Only a raw pointer is captured, so the page must outlive every step.
    whatsapp_page::WhatsAppPage* p = &page;
    // Each call fetches the dialog anew instead of keeping a pointer, so a closed or replaced
    // dialog reads as nullptr rather than a dangling pointer.
    auto api_dialog = [p] { return detail::open_dialog<ApiSettingsModal>(*p); };
    auto data_dialog = [p] { return detail::open_dialog<DatasetModal>(*p); };
    auto send_dialog = [p] { return detail::open_dialog<SendSettingsModal>(*p); };
    const QString live_key = fakes::GATEWAY_LIVE_KEY;

    return {
        {"the page is connected before the settings", [p] { return p->conn_state_label->text() == "Bağlı"; },
         [p] { detail::reveal_click(p->api_btn); }},
        // ---- gateway settings ----
        {"'API Bağlantı Ayarları' opens the gateway settings", [api_dialog] { return api_dialog() != nullptr; },
         [api_dialog] { detail::reveal_click(api_dialog()->clear_btn); }},
        {"'Anahtarı Sil' removes the stored key and leaves the page without a client",
         [p, api_dialog] {
             // Removing the key must clear everything at once: the hint text, the page's client,
             // the stored key and the card's label.
             ApiSettingsModal* d = api_dialog();
             return d && d->key_hint->text() == "Anahtar silindi." && !p->api && store::get_api_key().empty() &&
                    p->conn_state_label->text() == "Bağlı Değil";
         },
         [api_dialog, live_key] {
             detail::reveal_click(api_dialog()->key_edit);
             // Types the key with a 15 ms delay between characters into the focused field.
             xdotool({"type", "--delay", "15", live_key});
         }},
        {"the live key is typed into the hidden field",
         [api_dialog, live_key] {
             ApiSettingsModal* d = api_dialog();
             // The Password echo mode is the "hidden field" the step's name refers to.
             return d && d->key_edit->text() == live_key && d->key_edit->echoMode() == QLineEdit::Password;
         },
         [api_dialog] { detail::reveal_click(api_dialog()->test_btn); }},
        {"the test says LIVE, ticks number 1001 and colours the read permissions green",
         [api_dialog] {
             ApiSettingsModal* d = api_dialog();
             // testing() must be false so that a result label left over from a test still running
             // does not pass the check.
             if (!d || d->testing() || d->result_label->text() != "Bağlantı başarılı  ·  LIVE") return false;
             // The first number row must be ticked, and its UserRole data must carry the id
             // "1001".
             const QTableWidgetItem* first = d->number_table->item(0, 0);
             if (!first || first->checkState() != Qt::Checked || first->data(Qt::UserRole).toString() != "1001")
                 return false;
             // Comparing with std::optional<bool>(true) fails a scope with no verdict as well as
             // one marked false.
             for (const char* scope : {"templates:read", "contacts:read", "messages:read", "reports:read"})
                 if (d->scope_verdict(scope) != std::optional<bool>(true)) return false;
             // "messages:send" must have no verdict at all, neither true nor false.
             return d->result_tone() == "green" && !d->scope_verdict("messages:send").has_value();
         },
         [api_dialog] { detail::click_footer(api_dialog(), "Kaydet ve Kapat"); }, {},
         [api_dialog] { return api_dialog() ? api_dialog()->result_label->text() : QString("no dialog"); }},
        {"saving stores the key encrypted, number 1001 chosen, and the card reads 'Bağlı'",
         [p, live_key] {
             // get_api_key must return the live key, yet the raw stored value must not contain it
             // as plain text. Exactly one phone id, "1001", must be stored.
             return !p->open_modal() && store::get_api_key() == live_key.toStdString() &&
                    store::get(store::K_API_KEY).find(live_key.toStdString()) == std::string::npos &&
                    store::phone_number_ids() == std::vector<std::string>{"1001"} &&
                    p->conn_state_label->text() == "Bağlı";
         },
         [p] { detail::reveal_click(p->dataset_btn); }, {}, [p] { return p->conn_state_label->text(); }},
        // ---- data set ----
        {"'Veri Seti Düzenle' opens the data-set dialog with its lists",
         [data_dialog] { return data_dialog() && !data_dialog()->loading(); },
         [data_dialog] { detail::reveal_click(data_dialog()->segment->button("file")); }},
        {"'Dosya Aktar' shows the file panel",
         [data_dialog] { return data_dialog() && data_dialog()->panel_file->isVisible(); },
         [data_dialog, st] {
             // Swaps in a hook and keeps the old one, which the last step puts back. "open"
             // requests get the CSV's path, and every other request goes to the old hook, or gets
             // nullopt when there is none.
             st->previous_chooser = ui_kit::set_chooser_hook(
                 [st](const ui_kit::ChooserRequest& request) -> std::optional<QString> {
                     if (request.kind == "open") return QString::fromStdString(st->csv.string());
                     return st->previous_chooser ? st->previous_chooser(request) : std::nullopt;
                 });
             detail::reveal_click(data_dialog()->pick_btn);
         }},
        {"the picked CSV is read and its phone column guessed",
         [data_dialog] {
             DatasetModal* d = data_dialog();
             // The mapping must send the "telefon" field to the CSV's "Telefon" column.
             return d && !d->file_path.empty() && d->mapping().value("telefon", Json()) == "Telefon";
         },
         [data_dialog] { detail::reveal_click(data_dialog()->import_btn); }, {},
         [data_dialog] { return data_dialog() ? data_dialog()->file_label->text() : QString("no dialog"); }},
        {"the import succeeds and the new list is chosen in the dialog",
         [data_dialog] {
             DatasetModal* d = data_dialog();
             // After the import the dialog must have moved to the "imported" segment with a
             // selection, and the combo must show the new list.
             return d && d->import_status->text().startsWith("Başarılı!") && !d->loading() &&
                    d->segment->current() == "imported" && d->selected() &&
                    d->import_combo->currentText().contains("Yeni Liste");
         },
         [data_dialog] { detail::click_footer(data_dialog(), "Kaydet ve Kapat"); }, {},
         [data_dialog] { return data_dialog() ? data_dialog()->import_status->text() : QString("no dialog"); }},
        {"'Kaydet ve Kapat' makes the page preview the new list",
         [p] {
             // Four prepared rows and four table rows, one for each data row written to the CSV.
             return !p->open_modal() && p->source.is_object() && p->source.value("name", "") == "Yeni Liste" &&
                    p->prepared.size() == 4 && p->table->rowCount() == 4 && p->sum_data->text().contains("Yeni Liste");
         },
         [p, st] {
             // Both summary texts are kept before the send settings, so the final check can
             // require them to have changed.
             st->speed_before = p->sum_speed->text();
             st->schedule_before = p->sum_schedule->text();
             // The click on the header opens the section; the next check waits until it has
             // finished growing.
             detail::reveal_click(p->sec_summary->header());
         },
         {}, [p] { return QString::number(p->prepared.size()) + " | " + p->sum_data->text(); }},
        {"'Aktif Ayarlar' opens", [p] { return detail::opened(p->sec_summary) && p->send_settings_btn->isVisible(); },
         [p] {
             // Handles pending events so the button's place after the expand is current before the
             // click.
             QApplication::processEvents();
             detail::reveal_click(p->send_settings_btn);
         }},
        // ---- send settings ----
        {"'Gönderim Ayarları' opens the send settings", [send_dialog] { return send_dialog() != nullptr; },
         [send_dialog] {
             // Clicks every card whose key is "yavas"; the loop does not stop after the first.
             for (whatsapp_page::SpeedCard* card : send_dialog()->cards)
                 if (card->key() == "yavas") detail::reveal_click(card);
         }},
        {"a click on 'Yavaş' chooses it", [send_dialog] { return send_dialog() && send_dialog()->speed() == "yavas"; },
         [send_dialog] { detail::set_hour_by_keys(send_dialog()->window_start, 22); }},
        {"the arrow keys set the start hour to 22:00",
         [send_dialog] { return send_dialog() && send_dialog()->window_start->time() == QTime(22, 0); },
         [send_dialog] { detail::set_hour_by_keys(send_dialog()->window_end, 6); }, {},
         [send_dialog] { return send_dialog() ? send_dialog()->window_start->time().toString() : QString(); }},
        {"the arrow keys set the end hour to 06:00",
         [send_dialog] { return send_dialog() && send_dialog()->window_end->time() == QTime(6, 0); },
         [send_dialog] { detail::reveal_click(send_dialog()->protections->header()); }, {},
         [send_dialog] { return send_dialog() ? send_dialog()->window_end->time().toString() : QString(); }},
        {"the protections open",
         [send_dialog] { return send_dialog() && detail::opened(send_dialog()->protections); },
         [send_dialog] {
             // Lets the opened section's layout be handled before the field is clicked.
             QApplication::processEvents();
             // On a busy machine the opened section's layout can still move the field under the click:
             // type only once the field has the focus, clicking again while it has not.
             QLineEdit* cap = send_dialog()->cap_edit;
             // Tries at most five clicks, each waiting up to 5000 ms for the focus. The "50" is
             // typed even if the focus never comes, and the next check then fails on the text.
             for (int i = 0; i < 5 && !cap->hasFocus(); ++i) {
                 detail::reveal_click(cap);
                 wait_for([cap] { return cap->hasFocus(); }, 5000);
             }
             // Types 50 with a 30 ms delay between keys into the daily cap field.
             xdotool({"type", "--delay", "30", "50"});
         },
         {},
         [send_dialog] {
             if (!send_dialog()) return QString("no dialog");
             const QWidget* body = send_dialog()->protections->body();
             // Shows the protections section's expanded flag and its body's height, maximum and
             // hint, to tell a section still growing from one that never opened.
             return QString("expanded %1, height %2, max %3, hint %4")
                 .arg(send_dialog()->protections->is_expanded())
                 .arg(body->height())
                 .arg(body->maximumHeight())
                 .arg(body->sizeHint().height());
         }},
        {"the daily cap reads 50 and the settings are valid",
         [send_dialog] {
             SendSettingsModal* d = send_dialog();
             // A hidden error label is what counts as valid settings here.
             return d && d->cap_edit->text() == "50" && !d->error_label->isVisible();
         },
         [send_dialog] { detail::click_footer(send_dialog(), "Kaydet"); }},
        {"saving changes the page's speed and hours rows",
         [p, st] {
             // The saved settings are read back from the store. daily_cap is compared with the
             // number 50, so a stored string "50" would not match.
             const Json cs = store::campaign_settings();
             return !p->open_modal() && cs.value("speed", "") == "yavas" && cs.value("window_start", "") == "22:00" &&
                    cs.value("window_end", "") == "06:00" && cs.value("daily_cap", Json()) == 50 &&
                    p->sum_speed->text() != st->speed_before && p->sum_speed->text().contains("Günlük limit: 50") &&
                    p->sum_schedule->text() != st->schedule_before && p->sum_schedule->text().contains("22:00–06:00");
         },
         [st] {
             // Puts back the chooser hook that was in place before the file step and deletes the
             // CSV written when the steps were built.
             ui_kit::set_chooser_hook(st->previous_chooser);
             std::filesystem::remove(st->csv);
         },
         {}, [p] { return p->sum_speed->text() + " | " + p->sum_schedule->text(); }},
    };
}

}  // namespace qv::walk
