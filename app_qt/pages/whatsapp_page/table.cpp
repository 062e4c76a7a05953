// The dashboard table: loading and preparing the source, drawing the preview or a campaign page, the chips,
// counters and views, exclusion and sorting.
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/db_manager/contacts.h"
#include "app/whatsapp_api/engine/campaign_functions.h"
#include "app/whatsapp_api/engine/retry.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/pages/whatsapp_page/table_logic.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace store = whatsapp_api::store;
namespace engine = whatsapp_api::engine;
namespace recipients = whatsapp_api::recipients;
using recipients::Prepared;

namespace {

// Reads an integer member and falls back to 0 when the record is not an object, lacks the key or
// holds a non-number there, so a missing id or count reads as zero.
std::int64_t int_member(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_number()) return 0;
    return record[key].get<std::int64_t>();
}

// Only a record that preparation rejected with the exclusion reason counts as excluded; ok records
// and records skipped for any other reason read as not excluded.
bool is_excluded(const Prepared& p) { return !p.ok && p.reason == recipients::R_EXCLUDED; }

// A source record's type and id; none without a source.
std::optional<std::pair<std::string, std::int64_t>> key_of(const Json& source) {
    // A null source, as left after a failed load, yields nullopt. That matches an empty
    // prepared_from_, so comparisons against it need the is_object guard that shows_other_list
    // adds.
    if (!source.is_object()) return std::nullopt;
    // Built from the same two fields that set_source writes, so it equals the SourceKey that
    // reprepare records for the same list.
    return std::pair{text_of(source, "type"), int_member(source, "id")};
}

// Copies an ordered set from the store into the PhoneSet type that the preparation options point
// at.
recipients::PhoneSet to_set(const std::set<std::string>& in) { return {in.begin(), in.end()}; }

// A plain function with a fixed signature, so its address can be handed to sort_prepared.
std::string reason_text_of(std::string_view code) { return reason_text(code); }

// The status text of a stored campaign row.
QString campaign_row_status(const Json& r) {
    // Skipped rows get their skip reason appended. Failed, unknown and retry rows get the error
    // text appended only when a code or a message is present. Any other status shows its status
    // text alone. For example, a failed row with no error_code but a message gets " — " and
    // error_text(null, message).
    const std::string status = text_of(r, "status");
    std::string text = status_text(status);
    if (status == "skipped") {
        text += ": " + reason_text(text_of(r, "skip_reason"));
    } else if (status == "failed" || status == "unknown" || status == "retry") {
        // An absent key becomes a null Json, so error_text and text_of always get a value to read.
        const Json code = r.contains("error_code") ? r["error_code"] : Json();
        const Json message = r.contains("error_message") ? r["error_message"] : Json();
        if (!text_of(code).empty() || !text_of(message).empty()) text += " — " + error_text(code, message);
    }
    return Q(text);
}

// What the background preparation hands back to the UI thread: the prepared records in order and
// the summary counters that the chips and preview tiles read.
struct PrepResult {
    std::vector<Prepared> records;
    Json summary;
};

// A snapshot that reprepare fills on the UI thread. Every member is held by value, so the worker
// reads no page state while it runs.
struct PrepInput {
    std::vector<Json> rows;
    Json send_settings;
    std::string source_type;
    std::int64_t source_id = 0;
    std::function<recipients::ResolvedParams(const Json&)> param_fn;
    std::string mode;
    std::vector<std::string> pnids;
    std::optional<engine::Gateway> gw;
    Json cs;
    std::string template_name;
    std::string category;
    bool is_test = false;
    std::map<std::string, bool> overrides;
};

// Runs on a worker thread. It gathers the protection sets, the 24-hour inbound windows (freeform
// only), opt-outs, exclusions with the session overrides applied, and recent sends. It then calls
// prepare, marks marketing deferrals and routes freeform records to a sending number.
PrepResult run_preparation(const PrepInput& in, const Clock& clock) {
    // Supplies the duplicate and overlap sets passed to prepare, and the marketing map used below
    // for deferral.
    const engine::ProtectionSets ps = engine::protection_sets(in.cs, in.template_name, in.is_test, std::nullopt, clock);
    // Only freeform sends need the recipient to have written in within the last 24 hours, so only
    // they collect inbound numbers.
    const bool freeform = in.mode == "freeform";
    std::vector<std::pair<std::string, std::set<std::string>>> inbound;
    recipients::PhoneSet window_open;
    if (freeform) {
        // The window starts at local time 24 hours back.
        const auto since = engine::fmt_local(engine::local_now(clock) - std::chrono::hours(24));
        for (const std::string& pnid : in.pnids) {
            // With a gateway, each number's inbound list is refreshed first. Any failure is
            // swallowed, so the store's already saved inbound list is used instead.
            if (in.gw) {
                try {
                    (void)engine::refresh_inbound(*in.gw, pnid, 24, clock);
                } catch (...) {
                }
            }
            // Each number's inbound phones go both into the shared window set and into a
            // per-number list kept in pnids order, which is used later to pick the sending number.
            std::set<std::string> got = store::inbound_since(pnid, since.value_or(""));
            window_open.insert(got.begin(), got.end());
            inbound.emplace_back(pnid, std::move(got));
        }
    }
    // Opt-outs come from the store on each preparation, so a change there shows on the next
    // reprepare.
    const recipients::PhoneSet optout = to_set(store::optout_set());
    std::set<std::string> excluded_refs = store::exclusions(in.source_type, in.source_id);
    // Overrides are session choices whose store write is not yet confirmed: true adds the ref and
    // false removes it. For example, stored {a} with overrides {a:false, b:true} gives {b}.
    for (const auto& [ref, on] : in.overrides) {
        if (on)
            excluded_refs.insert(ref);
        else
            excluded_refs.erase(ref);
    }
    const recipients::PhoneSet excluded = to_set(excluded_refs);
    // An absent, zero or negative skip_recent_days turns the recent-send filter off by passing an
    // empty set.
    const int skip_days = static_cast<int>(int_member(in.send_settings, "skip_recent_days"));
    const recipients::PhoneSet recent =
        skip_days > 0 ? to_set(store::recent_sent_phones(skip_days, clock)) : recipients::PhoneSet{};
    const recipients::PhoneSet dup = to_set(ps.duplicate);
    const recipients::PhoneSet overlap = to_set(ps.overlap);

    recipients::PrepareOptions options;
    options.default_cc = text_of(in.send_settings, "default_cc");
    // An unset default country code falls back to a fixed default.
    if (options.default_cc.empty()) options.default_cc = "90";
    // mobile_only is on when the setting is absent; only an explicitly falsy value turns it off.
    options.mobile_only = !in.send_settings.contains("mobile_only") || pyjson::truthy(in.send_settings["mobile_only"]);
    // The options point at locals of this function, which live until it returns, past the prepare
    // call.
    options.optout = &optout;
    options.excluded = &excluded;
    options.recent = &recent;
    // Only freeform passes the window set; other modes pass null.
    options.window_open = freeform ? &window_open : nullptr;
    options.param_fn = in.param_fn;
    options.dup_template = &dup;
    options.overlap = &overlap;
    recipients::Preparation prep = recipients::prepare(in.rows, options);

    // Deferral applies to freeform sends and to templates whose category is empty or MARKETING.
    // Each ok record whose phone is in the marketing map is held until that timestamp plus 24
    // hours; for example, 10:00 becomes 10:00 the next day. An unparsable timestamp leaves the
    // record undeferred.
    if (!ps.marketing.empty() && (freeform || in.category.empty() || in.category == "MARKETING")) {
        for (Prepared& p : prep.records) {
            if (!p.ok) continue;
            const auto it = ps.marketing.find(p.phone.e164);
            if (it == ps.marketing.end()) continue;
            const auto at = engine::parse_ts(Json(it->second));
            if (at) p.defer_until = engine::fmt_local(*at + std::chrono::hours(24));
        }
    }
    // Counts only ok records that carry a deferral and writes the total into the summary under
    // "deferred".
    std::int64_t deferred = 0;
    for (const Prepared& p : prep.records)
        if (p.ok && p.defer_until) ++deferred;
    prep.summary["deferred"] = deferred;
    // Each ok freeform record goes to the first number, in pnids order, whose inbound set holds
    // its phone; records with no match keep the pnid that prepare gave them.
    if (freeform) {
        for (Prepared& p : prep.records) {
            if (!p.ok) continue;
            for (const auto& [pnid, set] : inbound) {
                if (set.contains(p.phone.e164)) {
                    p.pnid = pnid;
                    break;
                }
            }
        }
    }
    return PrepResult{std::move(prep.records), std::move(prep.summary)};
}

}  // namespace

// ---- loading and preparing ----

void WhatsAppPage::set_source(const std::string& type, std::int64_t id, bool quiet) {
    // An empty type or a zero id is ignored, and no load starts.
    if (type.empty() || id == 0) return;
    view_label->setText(T(qv::tr("Yükleniyor...")));
    // Only the list picked last may land: an earlier pick's load, or one of a list deleted since, finishing
    // later would take the page's list from under the user.
    const std::uint64_t generation = ++load_generation_;
    // pending_load_ lets shows_other_list and drop_load see which list is on its way.
    // loads_running_ counts loads still in flight.
    pending_load_ = SourceKey{type, id};
    ++loads_running_;
    run_bg(
        this,
        [type, id, gate = deps_.load_gate] {
            // Runs on a worker thread. The optional load_gate from deps_ is called after the load
            // and before the result is returned.
            recipients::Source loaded = recipients::load_source(type, id);
            if (gate) gate(type, id);
            return loaded;
        },
        [this, type, id, generation](recipients::Source loaded) {
            // The counter drops before the generation check, so a discarded stale result still
            // ends its count.
            --loads_running_;
            if (generation != load_generation_) return;
            pending_load_.reset();
            // Reloading the same list keeps the session overrides. Another list clears them, since
            // its refs would hit different records.
            const bool same = source.is_object() && text_of(source, "type") == type && int_member(source, "id") == id;
            if (!same) excl_overrides_.clear();
            rows = std::move(loaded.rows);
            // An unnamed list is shown as "?".
            source = Json{{"type", type}, {"id", id}, {"name", loaded.name.empty() ? "?" : loaded.name}};
            save_selection();
            // The page resets to the first page. reprepare renders once the preparation lands.
            page = 0;
            reprepare();
        },
        [this, quiet, generation](std::exception_ptr e, std::string) {
            // A failed load clears the rows, the source, the prepared records and the summary, so
            // the table empties. quiet skips only the error dialog.
            --loads_running_;
            if (generation != load_generation_) return;
            pending_load_.reset();
            rows.clear();
            source = nullptr;
            prepared.clear();
            prepared_from_.reset();
            summary = nullptr;
            view_label->clear();
            if (!quiet) error(this, T(qv::tr("Hata")), Q(what_of(e)));
            render();
        },
        "wa-load");
}

void WhatsAppPage::drop_load(const std::string& type, std::int64_t id) {
    // Acts only on the load that is still pending. Bumping the generation makes both set_source
    // callbacks drop that load's result; the callbacks still decrement loads_running_.
    if (pending_load_ != SourceKey{type, id}) return;
    ++load_generation_;
    pending_load_.reset();
    render();  // the label no longer says a list is loading
}

std::function<recipients::ResolvedParams(const Json&)> WhatsAppPage::param_fn() const {
    // Returns an empty function unless the page is in template mode with a non-empty template. The
    // lambda captures a copy of mapping, so later mapping edits do not reach a preparation already
    // started.
    if (mode != "template" || !template_.is_object() || template_.empty()) return {};
    return [m = mapping](const Json& row) { return recipients::resolve_params(row, m); };
}

void WhatsAppPage::reprepare(std::function<void()> after) {
    // Without a source there is nothing to prepare, so the page only redraws.
    if (!source.is_object()) {
        render();
        return;
    }
    // Only the latest preparation may apply: both callbacks drop any result whose generation is no
    // longer current.
    const std::uint64_t generation = ++prep_generation;
    PrepInput in;
    in.rows = rows;
    // Send and campaign settings are read fresh on each preparation.
    in.send_settings = store::send_settings();
    in.source_type = text_of(source, "type");
    in.source_id = int_member(source, "id");
    in.param_fn = param_fn();
    in.mode = mode;
    in.pnids = pnids();
    in.gw = api;
    in.cs = store::campaign_settings();
    if (mode == "template" && template_.is_object()) {
        in.template_name = text_of(template_, "name");
        // The category is upper-cased so that run_preparation's comparison with "MARKETING" does
        // not depend on case.
        in.category = pytext::upper(text_of(template_, "category"));
    }
    in.is_test = api && api->api->is_test();
    // The overrides are copied, so choices made after this point wait for the next reprepare.
    in.overrides = excl_overrides_;
    // Records which list these rows were prepared from, so prepared_from_ names it even if source
    // changes while the worker runs.
    SourceKey from{in.source_type, in.source_id};
    const Clock* clk = &clock();
    run_bg(
        this,
        [in = std::move(in), clk, gate = deps_.prep_gate, generation] {
            if (gate) gate(generation);
            return run_preparation(in, *clk);
        },
        [this, generation, from = std::move(from), after = std::move(after)](PrepResult result) {
            // Stale results are dropped. In campaign view the summary is still refreshed but the
            // table keeps showing campaign rows. after runs only once this preparation has
            // applied.
            if (generation != prep_generation) return;
            prepared = std::move(result.records);
            prepared_from_ = from;
            summary = std::move(result.summary);
            refresh_summary();
            if (!view_cid) render();
            if (after) after();
        },
        [this, generation](std::exception_ptr e, std::string) {
            if (generation != prep_generation) return;
            error(this, T(qv::tr("Hata")), Q(what_of(e)));
        },
        "wa-prep");
}

// ---- dynamic columns ----

int WhatsAppPage::fitting_count() const {
    // Uses the viewport width, falling back to the table width when there is no viewport or it is
    // not yet laid out.
    int w = table->viewport() ? table->viewport()->width() : 0;
    if (w <= 0) w = table->width();
    return fitting_columns(w, MAX_DYNAMIC_COLS);
}

// The layout is #, phone, the chosen data columns, status and time, hence 4 plus the chosen count.
// For example, two chosen keys give six columns, with status at 4 and time at 5.
void WhatsAppPage::apply_dynamic_columns(const std::vector<const Json*>& data_maps) {
    dyn_fit = fitting_count();
    std::vector<std::string> chosen = choose_columns(data_maps, dyn_fit);
    const int columns = 4 + static_cast<int>(chosen.size());
    // The same columns at the same count skip the rebuild, so widths the user dragged are kept
    // across redraws.
    if (chosen == shown_cols_ && table->columnCount() == columns) {
        dyn_cols = std::move(chosen);
        return;
    }
    dyn_cols = chosen;
    shown_cols_ = std::move(chosen);
    QStringList labels{"#", T(qv::tr("Telefon"))};
    // Each chosen key takes its header label from its COL_KEYS entry.
    for (const std::string& key : dyn_cols)
        for (const ColKey& col : COL_KEYS)
            if (col.key == key) labels << T(qv::tr(col.label));
    labels << T(qv::tr("Durum")) << T(qv::tr("Saat"));
    table->setColumnCount(columns);
    table->setHorizontalHeaderLabels(labels);
    QHeaderView* header = table->horizontalHeader();
    const int status_col = columns - 2;
    for (int i = 0; i < columns; ++i) {
        if (i == status_col) {
            // Only the status column stretches. The others are user-resizable and start at fixed
            // widths by position.
            header->setSectionResizeMode(i, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(i, QHeaderView::Interactive);
        table->setColumnWidth(i, i == 0 ? SEQ_W : i == 1 ? PHONE_W : i == columns - 1 ? TIME_W : DYN_W);
    }
}

// ---- drawing ----

void WhatsAppPage::render() {
    // Called before the table exists during construction; nothing to draw yet.
    if (!table) return;
    const bool preview = !view_cid.has_value();
    // Selection is offered only in preview, while no send is running and rows are prepared.
    select_menu->setEnabled(preview && !engine_running() && !prepared.empty());
    // Preview counts the prepared records. Campaign view takes the total from view_counts, set by
    // apply_counts.
    const std::int64_t total = preview ? static_cast<std::int64_t>(prepared.size()) : int_member(view_counts, "total");
    const int pages = page_count(total, PAGE_SIZE);
    // Pulls the page back into range, for example after the list shrinks.
    page = std::clamp(page, 0, pages - 1);

    std::vector<DrawnRow> out;
    if (!preview) {
        std::vector<Json> stored;
        try {
            // Only the current page of stored rows is read. A read failure is logged and the page
            // is drawn empty.
            stored = store::get_recipients(*view_cid, static_cast<std::int64_t>(page) * PAGE_SIZE, PAGE_SIZE);
        } catch (const std::exception& e) {
            engine::detail::log(std::string("campaign rows not read: ") + e.what());
        }
        std::vector<const Json*> maps;
        // Campaign columns are chosen from the page's stored extra maps; rows without one
        // contribute null.
        for (const Json& r : stored) maps.push_back(r.contains("extra") ? &r["extra"] : nullptr);
        apply_dynamic_columns(maps);
        out.reserve(stored.size());
        for (const Json& r : stored) {
            DrawnRow d;
            d.seq = int_member(r, "seq");
            d.phone = Q(recipients::shown_number(text_of(r, "phone_e164")));
            d.data = r.contains("extra") ? r["extra"] : Json::object();
            const std::string status = text_of(r, "status");
            d.status = campaign_row_status(r);
            d.color = Q(std::string(status_color(status)));
            // The time cell shows the first stamp present in the order read, delivered, sent,
            // failed. A row with both sent_at and delivered_at therefore shows the delivered time.
            for (const char* key : {"read_at", "delivered_at", "sent_at", "failed_at"}) {
                const std::string ts = text_of(r, key);
                if (!ts.empty()) {
                    d.time = Q(fmt_time(ts));
                    break;
                }
            }
            out.push_back(std::move(d));
        }
        std::string name;
        std::string status;
        try {
            // The campaign name and status are best effort; a failure leaves both blank in the
            // label.
            if (auto camp = store::get_campaign(*view_cid)) {
                name = text_of(*camp, "name");
                status = camp_status_text((*camp).contains("status") ? (*camp)["status"] : Json());
            }
        } catch (const std::exception&) {
        }
        view_label->setText(Q(qv::tr("Kampanya #{id} · {name} · {st}",
                                     {{"id", std::to_string(*view_cid)}, {"name", name}, {"st", status}})));
        count_label->setText(Q(money(Json(total))) + " " + T(qv::tr("alıcı")));
    } else {
        // Both bounds are clamped to the record count. For example, with a page size of 50 and 120
        // records, page 2 covers indexes 100 to 119.
        const std::size_t begin = std::min(prepared.size(), static_cast<std::size_t>(page) * PAGE_SIZE);
        const std::size_t end = std::min(prepared.size(), begin + PAGE_SIZE);
        std::vector<const Json*> maps;
        // Preview columns come from the first 20 prepared records whatever the page, so paging
        // does not change the columns.
        for (std::size_t i = 0; i < prepared.size() && i < 20; ++i) maps.push_back(&prepared[i].row);
        apply_dynamic_columns(maps);
        out.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            const Prepared& p = prepared[i];
            DrawnRow d;
            d.seq = p.seq;
            d.data = p.row;
            // An ok record shows the ok status. Others show their reason, and excluded ones get
            // their own color so they stand out from other skips.
            if (p.ok) {
                d.status = Q(status_text("ok"));
                d.color = Q(std::string(status_color("ok")));
            } else {
                d.status = Q(reason_text(p.reason));
                d.excluded = is_excluded(p);
                d.color = Q(std::string(status_color(d.excluded ? "excluded" : "skipped")));
            }
            // A valid phone is formatted, an invalid one shows its raw text, and an empty one
            // shows a dash.
            if (p.phone.valid)
                d.phone = Q(recipients::pretty(p.phone.e164));
            else if (!p.phone.raw.empty())
                d.phone = Q(p.phone.raw);
            else
                d.phone = QStringLiteral("—");
            out.push_back(std::move(d));
        }
        if (source.is_object()) {
            view_label->setText(Q(qv::tr("Önizleme — {src}", {{"src", text_of(source, "name")}})));
            count_label->setText(Q(money(Json(total))) + " " + T(qv::tr("kayıt yüklü")));
        } else {
            view_label->setText(T(qv::tr("Veri seti seçilmedi. “Veri Seti Düzenle” ile kaynak seçin.")));
            count_label->clear();
        }
    }
    fill_rows(out);
    page_label->setText(T(qv::tr("Sayfa")) + " " + QString::number(page + 1) + " / " + QString::number(pages) + "  (" +
                        Q(money(Json(total))) + " " + T(qv::tr("kayıt")) + ")");
    // The buttons follow the clamped page: prev is off on the first page and next is off on the
    // last.
    prev_btn->setEnabled(page > 0);
    next_btn->setEnabled(page < pages - 1);
    draw_chips();
    // Campaign counters come from apply_counts instead.
    if (preview) set_preview_counters();
}

void WhatsAppPage::fill_rows(const std::vector<DrawnRow>& list) {
    // Keeps a copy of the drawn rows so that update_row can keep it in step with live status
    // changes.
    drawn_ = list;
    // Painting is paused while the rows refill. Dropping to zero rows first discards the previous
    // items before new ones are set.
    table->setUpdatesEnabled(false);
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(list.size()));
    const QFont font = qfont(12);
    const int columns = table->columnCount();
    const QColor excluded_color(c(Q(std::string(status_color("excluded")))));
    const QColor hint(c("hint"));
    const QColor ink(c("ink"));
    for (int r = 0; r < static_cast<int>(list.size()); ++r) {
        const DrawnRow& d = list[static_cast<std::size_t>(r)];
        // The cells follow the column layout from apply_dynamic_columns: seq, phone, one value per
        // dyn_cols key, status, time.
        QStringList cells{QString::number(d.seq), d.phone};
        for (const std::string& key : dyn_cols) cells << Q(recipients::get_value(d.data, key));
        cells << d.status << d.time;
        for (int col = 0; col < columns && col < cells.size(); ++col) {
            // The first and last columns are centered. The others get a two-space indent, which
            // update_row repeats.
            const bool edge = col == 0 || col == columns - 1;
            auto* item = new QTableWidgetItem(edge ? cells[col] : "  " + cells[col]);
            item->setFont(font);
            // The seq is stored on every item, so on_double_click finds the record even after
            // sorting reorders rows.
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(d.seq));
            if (edge) item->setTextAlignment(Qt::AlignCenter);
            // The status column uses the row's own color. Excluded rows tint every other cell, and
            // otherwise the # column is muted.
            if (col == columns - 2)
                item->setForeground(QColor(c(d.color)));
            else if (d.excluded)
                item->setForeground(excluded_color);
            else
                item->setForeground(col == 0 ? hint : ink);
            if (col == 1 || col == columns - 2) item->setToolTip(cells[col]);
            table->setItem(r, col, item);
        }
    }
    table->setUpdatesEnabled(true);
}

void WhatsAppPage::draw_chips() {
    // Old chips are taken out and discarded before the current set is built.
    while (QLayoutItem* item = chips->takeAt(0)) {
        discard_widget(item->widget());
        delete item;
    }
    // Chips appear only in preview once a summary exists.
    const bool show = !view_cid && summary.is_object();
    chip_box->setVisible(show);
    if (!show) return;
    struct SummaryChip {
        const char* label;
        const char* key;
        const char* color;
        bool always;
    };
    // Entries marked true always show; the rest appear only when their count is nonzero.
    static constexpr SummaryChip summary_chips[] = {
        {"Toplam", "total", "sub", true},          {"Geçerli", "valid", "green", true},
        {"Mükerrer", "duplicate", "warn_txt", true}, {"Ret listesinde", "optout", "red", true},
        {"Geçersiz", "invalid", "red", true},      {"Hariç", "excluded", "warn_txt", true},
        {"Sabit hat", "landline", "sub", false},   {"Yakın zamanda", "recent", "sub", false},
        {"Eksik parametre", "missing_param", "sub", false}, {"Pencere kapalı", "window_closed", "sub", false},
    };
    for (const SummaryChip& s : summary_chips) {
        const std::int64_t n = int_member(summary, s.key);
        if (!s.always && n == 0) continue;
        chips->addWidget(chip_widget(T(qv::tr(s.label)) + ": " + Q(money(Json(n))), s.color));
    }
}

void WhatsAppPage::set_preview_counters() {
    // Every tile is zeroed first, so campaign counts do not linger. queued is then valid, and
    // skipped is total minus valid, floored at 0.
    for (const auto& [key, tile] : stats) tile->set(Json(0));
    const std::int64_t total = int_member(summary, "total");
    const std::int64_t valid = int_member(summary, "valid");
    stat("queued")->set(Json(valid));
    stat("skipped")->set(Json(std::max<std::int64_t>(0, total - valid)));
    // While a send runs, the progress bar and its text belong to the running campaign.
    if (!engine_running()) {
        progress->setValue(0);
        progress_text->setText(T(qv::tr("Gönderim bekleniyor")));
    }
}

void WhatsAppPage::update_row(std::int64_t seq, const QString& status, const QString& color, const Json& time) {
    // Live updates apply only in campaign view. A row is found as seq − 1 − page·PAGE_SIZE; for
    // example, with a page size of 50, seq 53 on page 1 lands on row 2. Rows off the current page
    // are ignored.
    if (!view_cid) return;
    const std::int64_t index = seq - 1 - static_cast<std::int64_t>(page) * PAGE_SIZE;
    if (index < 0 || index >= table->rowCount() || index >= PAGE_SIZE) return;
    const int r = static_cast<int>(index);
    const int columns = table->columnCount();
    if (QTableWidgetItem* item = table->item(r, columns - 2)) {
        item->setText("  " + status);
        item->setForeground(QColor(c(color)));
        item->setToolTip(status);
    }
    if (QTableWidgetItem* item = table->item(r, columns - 1)) item->setText(Q(fmt_time(text_of(time))));
    // drawn_ gets the same change, so it matches what is on screen.
    if (static_cast<std::size_t>(r) < drawn_.size()) {
        drawn_[static_cast<std::size_t>(r)].status = status;
        drawn_[static_cast<std::size_t>(r)].color = color;
        drawn_[static_cast<std::size_t>(r)].time = Q(fmt_time(text_of(time)));
    }
}

// ---- views and counters ----

std::string WhatsAppPage::camp_status_text(const Json& status) {
    // A null status gives an empty text; unrecognised statuses pass through unchanged.
    if (status.is_null()) return {};
    const std::string s = text_of(status);
    if (s == "running") return qv::tr("Gönderiliyor");
    if (s == "paused") return qv::tr("Duraklatıldı");
    if (s == "completed") return qv::tr("Tamamlandı");
    if (s == "aborted") return qv::tr("İptal edildi");
    return s;
}

void WhatsAppPage::apply_counts(const Json& counts) {
    // Stored so that render can use the campaign total for paging.
    view_counts = counts;
    auto n = [&](const char* key) { return int_member(counts, key); };
    // Rows waiting, retrying and in flight all show as queued.
    stat("queued")->set(Json(n("queued") + n("retry") + n("sending")));
    stat("sent")->set(Json(n("sent_total")));
    stat("unknown")->set(Json(n("unknown")));
    stat("delivered")->set(Json(n("delivered_total")));
    stat("read")->set(Json(n("read")));
    stat("failed")->set(Json(n("failed")));
    stat("skipped")->set(Json(n("skipped")));
    const std::int64_t todo = std::max<std::int64_t>(0, n("total") - n("skipped"));
    const std::int64_t done = todo - n("remaining");
    const std::int64_t percent = todo ? done * 100 / todo : 0;
    progress->setValue(todo ? static_cast<int>(static_cast<double>(done) * 1000.0 / static_cast<double>(todo)) : 0);
    QString text = QString::number(done) + " / " + QString::number(todo) + "  (" + QString::number(percent) + "%)";
    if (engine_running()) {
        // The estimate uses the campaign's rate_per_min, floored at 1; a zero or missing rate
        // falls back to 60. For example, 90 remaining at 60 per minute gives 1.5, rounded by
        // nearbyint. Under one minute no estimate is shown.
        double rate = 60;
        if (view_cid) {
            try {
                if (auto camp = store::get_campaign(*view_cid)) {
                    const double r = (*camp).contains("rate_per_min") && (*camp)["rate_per_min"].is_number()
                                         ? (*camp)["rate_per_min"].get<double>()
                                         : 0;
                    rate = r == 0 ? 60 : std::max(1.0, r);
                }
            } catch (const std::exception&) {
            }
        }
        const double minutes = static_cast<double>(n("remaining")) / rate;
        if (minutes >= 1)
            text += "  ·  " + Q(qv::tr("Tahmini kalan: ~{m} dk",
                                       {{"m", std::to_string(static_cast<long long>(std::nearbyint(minutes)))}}));
    }
    // Counts of rows handled before the stop still arrive; the line keeps saying that the run is stopping.
    if (!stopping_) progress_text->setText(text);
}

void WhatsAppPage::show_campaign(std::int64_t cid) {
    // The column memory is cleared so the header is rebuilt for campaign rows. Counts are applied
    // before render so the total and paging are known.
    view_cid = cid;
    page = 0;
    dyn_cols.clear();
    shown_cols_.clear();
    apply_counts(store::campaign_counts(cid));
    render();
}

void WhatsAppPage::show_preview() {
    // Preview is refused mid-send, since the table must keep showing the running campaign.
    if (engine_running()) {
        toast(this, T(qv::tr("Gönderim devam ederken önizlemeye dönülemez.")), "info");
        return;
    }
    view_cid.reset();
    page = 0;
    dyn_cols.clear();
    shown_cols_.clear();
    progress_text->setText(T(qv::tr("Gönderim bekleniyor")));
    state_text->clear();
    render();
}

// ---- exclusion ----

void WhatsAppPage::tell_choice_locked(QWidget* over) {
    // The notice is shown over the given widget, or over the page when none is given.
    info(over ? over : this, T(qv::tr("Bilgi")), T(qv::tr("Gönderim devam ederken seçim değiştirilemez.")));
}

bool WhatsAppPage::refuse_choice_change(QWidget* over) {
    // Returns true after informing the user when a campaign is being made; otherwise it returns
    // false and stays silent.
    if (!campaign_busy()) return false;
    tell_choice_locked(over);
    return true;
}

bool WhatsAppPage::shows_other_list() const {
    // True while a different list is loading, or while the source has changed but its preparation
    // has not yet landed.
    if (pending_load_ && pending_load_ != prepared_from_) return true;
    return source.is_object() && key_of(source) != prepared_from_;
}

bool WhatsAppPage::locked() {
    // A campaign being made froze the rows it was confirmed with: a choice now would be shown but not sent.
    if (campaign_busy() || engine_running()) {
        tell_choice_locked(this);
        return true;
    }
    if (view_cid) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Kampanya görünümünde seçim değiştirilemez. Önizlemeye dönün.")));
        return true;
    }
    // The rows shown belong to the list picked before: a choice on them would land on the new list's
    // records of the same ids.
    if (shows_other_list()) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Liste yükleniyor; seçim değiştirilemez.")));
        return true;
    }
    return false;
}

void WhatsAppPage::on_double_click(int row) {
    // Needs a loaded source and an unlocked page.
    if (!source.is_object() || locked()) return;
    QTableWidgetItem* item = table->item(row, 0);
    if (!item) return;
    // The seq comes from the item data, not the row position, so sorting does not misdirect the
    // toggle. An unknown seq does nothing.
    const std::int64_t seq = item->data(Qt::UserRole).toLongLong();
    for (const Prepared& p : prepared) {
        if (p.seq != seq) continue;
        set_excluded({p.ref}, !is_excluded(p));
        return;
    }
}

void WhatsAppPage::set_excluded(const std::vector<std::string>& refs, bool excluded) {
    // Writes go to the list the rows were prepared from, not to source, which may already name
    // another list.
    if (refs.empty() || !prepared_from_) return;
    // The list of the rows shown; its write lands on the page only while that list is still the page's.
    const SourceKey written = *prepared_from_;
    const std::string type = written.first;
    const std::int64_t id = written.second;
    // Overrides apply at once, so a preparation that runs before the store confirms still shows
    // the choice.
    for (const std::string& ref : refs) excl_overrides_[ref] = excluded;
    run_bg(
        this,
        [type, id, refs, excluded] {
            // Runs on a worker thread. Re-including imported rows also clears each contact's
            // excluded flag; refs that are not numbers make stoll throw and are skipped.
            store::set_excluded(type, id, refs, excluded);
            if (!excluded && type == "imported") {
                for (const std::string& ref : refs) {
                    try {
                        db_manager::toggle_contact_excluded(std::stoll(ref), false);
                    } catch (...) {
                    }
                }
            }
        },
        [this, refs, excluded, written] {
            // Results are ignored once the page shows another list.
            if (key_of(source) != written) return;
            // After the store confirms, the overrides are dropped because the store now holds the
            // choice.
            for (const std::string& ref : refs) excl_overrides_.erase(ref);
            // Re-included rows also lose their in-memory _excluded flag.
            if (!excluded) {
                for (Json& row : rows)
                    if (std::find(refs.begin(), refs.end(), text_of(row, "_ref")) != refs.end())
                        row["_excluded"] = false;
            }
            reprepare();
        },
        [this, refs, excluded, written](std::exception_ptr, std::string) {
            // Overrides are not erased on this path, so later preparations keep applying them.
            if (key_of(source) != written) return;
            // The store kept its old state; the choice holds in memory for this session.
            if (!excluded) {
                for (Json& row : rows)
                    if (std::find(refs.begin(), refs.end(), text_of(row, "_ref")) != refs.end())
                        row["_excluded"] = false;
            }
            toast(this, T(qv::tr("Hariç tutma kaydedilemedi; seçim bu oturumda geçerli.")), "warn");
            reprepare();
        },
        "wa-excl");
}

void WhatsAppPage::select_all() {
    // Re-includes every record that is currently excluded.
    if (locked() || prepared.empty()) return;
    std::vector<std::string> refs;
    for (const Prepared& p : prepared)
        if (is_excluded(p)) refs.push_back(p.ref);
    set_excluded(refs, false);
}

void WhatsAppPage::select_none() {
    // Excludes every record not currently excluded, including records skipped for other reasons.
    if (locked() || prepared.empty()) return;
    std::vector<std::string> refs;
    for (const Prepared& p : prepared)
        if (!is_excluded(p)) refs.push_back(p.ref);
    set_excluded(refs, true);
}

void WhatsAppPage::invert_selection() {
    // Swaps both groups: included refs become excluded and excluded refs come back, with one store
    // write per non-empty group.
    if (locked() || prepared.empty() || !source.is_object() || !prepared_from_) return;
    std::vector<std::string> add;
    std::vector<std::string> remove;
    for (const Prepared& p : prepared) (is_excluded(p) ? remove : add).push_back(p.ref);
    const SourceKey written = *prepared_from_;
    const std::string type = written.first;
    const std::int64_t id = written.second;
    for (const std::string& ref : add) excl_overrides_[ref] = true;
    for (const std::string& ref : remove) excl_overrides_[ref] = false;
    run_bg(
        this,
        [type, id, add, remove] {
            if (!add.empty()) store::set_excluded(type, id, add, true);
            if (!remove.empty()) store::set_excluded(type, id, remove, false);
        },
        [this, add, remove, written] {
            if (key_of(source) != written) return;
            for (const std::string& ref : add) excl_overrides_.erase(ref);
            for (const std::string& ref : remove) excl_overrides_.erase(ref);
            reprepare();
        },
        [this, written](std::exception_ptr, std::string) {
            if (key_of(source) != written) return;
            toast(this, T(qv::tr("Hariç tutma kaydedilemedi; seçim bu oturumda geçerli.")), "warn");
            reprepare();
        },
        "wa-excl");
}

void WhatsAppPage::start_from_row() {
    if (locked() || prepared.empty()) return;
    // The answer is limited to 1 through the record count. Records with a seq below it get
    // excluded; for example, 5 excludes seqs 1 to 4 unless already excluded.
    const std::optional<SourceKey> asked_on = prepared_from_;
    const std::optional<int> n = ask_int(this, T(qv::tr("Satırdan Başla")), T(qv::tr("Kaçıncı satırdan başlansın?")), 1, 1,
                                         static_cast<int>(prepared.size()));
    if (!n) return;
    // The question runs its own event loop: a campaign or another list may have come meanwhile, and the
    // answer counted the rows shown when it was asked.
    if (locked()) return;
    if (prepared_from_ != asked_on) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Soru açıkken liste değişti; seçim değiştirilmedi.")));
        return;
    }
    std::vector<std::string> refs;
    for (const Prepared& p : prepared)
        if (p.seq < *n && !is_excluded(p)) refs.push_back(p.ref);
    set_excluded(refs, true);
}

// ---- sorting ----

void WhatsAppPage::on_header_click(int column) {
    // Sorting is refused mid-send. Campaign view and an empty preview ignore the click.
    if (engine_running()) {
        info(this, T(qv::tr("Bilgi")),
             T(qv::tr("Gönderim devam ederken sıralama değiştirilemez.\nGönderim bittikten sonra tekrar deneyin.")));
        return;
    }
    if (view_cid || prepared.empty()) return;
    // Clicking the same column flips the direction; a new column starts ascending.
    if (column == sort_col) {
        sort_desc = !sort_desc;
    } else {
        sort_col = column;
        sort_desc = false;
    }
    // Sorts the prepared records in place. The order lasts until the next reprepare replaces them.
    sort_prepared(prepared, column, dyn_cols, sort_desc, &reason_text_of);
    render();
}

}  // namespace qv::whatsapp_page
