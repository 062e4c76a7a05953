/*
 * Helpers a campaign run uses around its sends: reading the credit balance, synchronising opt-outs
 * and recent inbound messages into the store, uploading header media and caching its ids per
 * sending number, building the message body for one recipient row, and creating a campaign with
 * its rows from prepared recipients. Each call reaches the gateway through gw.api and judges
 * replies with gw.ok. ensure_header_media fills the per-number ids that header_for and build_body
 * later read into the header.
 */
#include "app/whatsapp_api/engine/campaign_functions.h"

#include <algorithm>
#include <chrono>

#include "app/common/crypto.h"
#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/engine/statuses.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/store/store.h"

namespace qv::whatsapp_api::engine {

namespace {

using detail::member;

using detail::text;

// Formats a local time as ISO text, giving an empty string when to_iso yields nothing.
std::string iso_of(const LocalTime& t) { return to_iso(*fmt_local(t)).value_or(""); }

}  // namespace

// Nothing when the balance request fails; otherwise the gateway table's reading of the reply body.
std::optional<double> refresh_credit(const Gateway& gw) {
    const ApiResponse response = gw.api->balance();
    if (!gw.ok(response)) return std::nullopt;
    return gw.t().extract_balance(response.body);
}

// Pulls opt-outs from the gateway into the store, either replacing the whole list or merging
// changes since the last sync, and records the key fingerprint, this read's start time and the
// time of the last full read.
OptoutSync sync_optouts(const Gateway& gw, bool full, const Clock& clock, std::stop_token stop) {
    Json state = store::get_json(store::K_OPTOUT_SYNC, Json::object());
    if (!state.is_object()) state = Json::object();
    const std::string fp = gw.t().key_fingerprint(gw.api->key());
    const LocalTime now = local_now(clock);

    const std::optional<LocalTime> full_at = parse_ts(member(state, "full_at"));
    const bool has_since = pyjson::truthy(member(state, "since"));
    // A full read is taken when asked, when the key's fingerprint changed, when no since mark or
    // full time is stored, or when the last full read is older than OPTOUT_FULL_EVERY_HOURS; if
    // that limit were 24 and full_at lay 30 hours back, the read would be full.
    const bool is_full = full || text(member(state, "fp")) != fp || !has_since || !full_at ||
                         now - *full_at > std::chrono::hours(OPTOUT_FULL_EVERY_HOURS);
    // Taken before the read, so entries changed while it runs are read again next time rather than
    // missed.
    const std::string started = iso_of(now);

    // A null since asks for every opt-out, 200 per page.
    client::Paged paged = gw.api->opted_out_all(is_full ? Json() : member(state, "since"), 200, stop);
    // a stopped read is incomplete: a full list made of it would drop opt-outs
    if (!paged.last || !gw.ok(*paged.last) || stop.stop_requested()) return {0, std::move(paged.last)};

    std::vector<Json> entries;
    for (const Json& item : paged.items) {
        if (!item.is_object()) continue;
        // The phone comes from the first of phone, wa_id and phone_e164 that has digits; items
        // with none are dropped.
        std::string phone = digits(member(item, "phone"));
        if (phone.empty()) phone = digits(member(item, "wa_id"));
        if (phone.empty()) phone = digits(member(item, "phone_e164"));
        if (phone.empty()) continue;
        // Only an explicit false marks a number as opted in; a missing or non-boolean field counts
        // as opted out.
        const Json& opted = member(item, "opted_out");
        entries.push_back(Json{{"phone_e164", phone},
                               {"opted_out", !(opted.is_boolean() && !opted.get<bool>())},
                               {"opted_out_at", member(item, "opted_out_at")},
                               {"reason", member(item, "reason")}});
    }
    const int applied = is_full ? store::replace_optouts(entries, clock) : store::upsert_optouts(entries, clock);
    store::put_json(store::K_OPTOUT_SYNC,
                    Json{{"fp", fp}, {"since", started}, {"full_at", is_full ? Json(started) : member(state, "full_at")}});
    return {applied, std::move(paged.last)};
}

// Records inbound messages of the last `hours` hours for one sending number, returning how many
// were kept; a failed read is an error only when it yielded no items, otherwise the items it did
// yield are stored.
std::pair<int, std::string> refresh_inbound(const Gateway& gw, const std::string& pnid, int hours, const Clock& clock,
                                            std::stop_token stop) {
    const std::string since = iso_of(local_now(clock) - std::chrono::hours(hours));
    const client::Paged paged = gw.api->messages_all(pnid, since, 100, stop);
    if (paged.last && !gw.ok(*paged.last) && paged.items.empty()) return {0, gw.describe(*paged.last)};

    store::DeliveryBatch batch;
    for (const Json& rec : paged.items) {
        // Kept only for direction in, a sender with digits and a time under created_at or
        // timestamp.
        if (!rec.is_object() || rec_direction(rec) != "in") continue;
        const std::string sender = digits(member(rec, "from"));
        const std::optional<LocalTime> at = first_time(rec, {"created_at", "timestamp"});
        if (sender.empty() || !at) continue;
        batch.inbound.push_back({sender, pnid, *fmt_local(at)});
    }
    store::apply_delivery(batch, clock);
    return {static_cast<int>(batch.inbound.size()), ""};
}

// Uploads the header file for each sending number lacking a usable media id and returns the media
// with updated ids, or the media unchanged and an error text. No kind, or a link, needs no upload.
// An upload failure returns the original media, dropping ids uploaded earlier in the same call.
std::pair<Json, std::string> ensure_header_media(const Gateway& gw, const Json& media,
                                                 const std::vector<std::string>& pnids, const Clock& clock) {
    if (!media.is_object() || !pyjson::truthy(member(media, "kind"))) return {media, ""};
    if (pyjson::truthy(member(media, "link"))) return {media, ""};  // links go as they are
    const std::string path = text(member(media, "path"));
    if (path.empty()) return {media, "no_media"};

    const LocalTime now = local_now(clock);
    Json ids = member(media, "ids").is_object() ? member(media, "ids") : Json::object();
    for (const std::string& pnid : pnids) {
        const Json& entry = member(ids, pnid);
        if (pyjson::truthy(member(entry, "id"))) {
            const std::optional<LocalTime> expires = parse_ts(member(entry, "expires_at"));
            // A cached id is reused while its expiry is more than MEDIA_ID_MARGIN_HOURS away, and
            // also when its expires_at cannot be read.
            if (!expires || *expires - now > std::chrono::hours(MEDIA_ID_MARGIN_HOURS)) continue;
        }
        const ApiResponse response = gw.api->upload_media(pnid, path);
        if (!gw.ok(response)) return {media, gw.describe(response)};
        // The id is sought under media_id, then id, then data.media_id.
        Json media_id = member(response.body, "media_id");
        if (!pyjson::truthy(media_id)) media_id = member(response.body, "id");
        if (!pyjson::truthy(media_id)) media_id = member(member(response.body, "data"), "media_id");
        if (!pyjson::truthy(media_id)) return {media, "no media_id in response"};
        const Json& expires_at = member(response.body, "expires_at");
        ids[pnid] = Json{{"id", text(media_id)},
                         {"expires_at", pyjson::truthy(expires_at)
                                            ? expires_at
                                            : Json(*fmt_local(now + std::chrono::days(MEDIA_ID_DAYS)))}};
    }
    Json out = media;
    out["ids"] = std::move(ids);
    return {std::move(out), ""};
}

// True only when both choose a header kind and agree on kind, path and link; two media without a
// kind never match.
bool same_header_choice(const Json& a, const Json& b) {
    auto chosen = [](const Json& m) { return m.is_object() && !text(member(m, "kind")).empty(); };
    return chosen(a) && chosen(b) && text(member(a, "kind")) == text(member(b, "kind")) &&
           text(member(a, "path")) == text(member(b, "path")) && text(member(a, "link")) == text(member(b, "link"));
}

// Sends a test message whose second argument is a fixed prefix plus 32 hex characters from 16
// fresh random bytes, so each call carries a distinct value.
ApiResponse send_test(const Gateway& gw, const Json& body) {
    std::string bytes = crypto::random_bytes(16);
    // Byte 6 keeps its low four bits and gets 0100 on top; byte 8 keeps its low six bits and gets
    // 10 on top.
    bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
    return gw.api->send_message(body, "qv7-test-" + crypto::to_hex(bytes));
}

// Builds the header for one sending number, preferring a link over that number's cached id and
// adding filename for documents; null when there is no kind or neither link nor id, so the body
// carries no header.
Json header_for(const Json& media, std::string_view pnid) {
    if (!media.is_object() || !pyjson::truthy(member(media, "kind"))) return nullptr;
    const Json& kind = member(media, "kind");
    Json header = {{"kind", kind}};
    if (pyjson::truthy(member(media, "link"))) {
        header["link"] = member(media, "link");
    } else if (const Json& id = member(member(member(media, "ids"), pnid), "id"); pyjson::truthy(id)) {
        header["id"] = id;
    }
    if (kind == "document" && pyjson::truthy(member(media, "filename"))) header["filename"] = member(media, "filename");
    if (!header.contains("id") && !header.contains("link")) return nullptr;
    return header;
}

Json build_body(const client::Table& table, const Json& camp, const Json& rcp) {
    // The row's own number wins; otherwise the campaign's first number, or empty when it has none.
    std::string number = text(member(rcp, "phone_number_id"));
    if (number.empty()) {
        const Json& numbers = member(camp, "phone_number_ids");
        if (numbers.is_array() && !numbers.empty()) number = text(numbers.front());
    }
    const std::string to = text(member(rcp, "phone_e164"));
    const Json params = member(rcp, "params").is_object() ? member(rcp, "params") : Json::object();

    Json header = header_for(member(camp, "header_media"), number);
    // A per-row _media_id replaces the number's cached id but never a link.
    if (header.is_object() && pyjson::truthy(member(params, "_media_id")) && !header.contains("link"))
        header["id"] = member(params, "_media_id");

    // Freeform with a header becomes a media message whose type is the header's kind, taken out of
    // the header; for image, video and document the text becomes a caption cut to CAPTION_MAX.
    // Without a header it is a plain text message.
    if (text(member(camp, "mode")) == "freeform") {
        const std::string body_text = text(member(params, "text"));
        if (header.is_object()) {
            const std::string kind = text(header["kind"]);
            header.erase("kind");
            if ((kind == "image" || kind == "video" || kind == "document") && !body_text.empty())
                header["caption"] = pytext::left(body_text, CAPTION_MAX);
            Json body = {{"phone_number_id", number}, {"to", to}, {"type", kind}};
            body[kind] = std::move(header);
            return body;
        }
        return Json{{"phone_number_id", number}, {"to", to}, {"type", "text"}, {"text", {{"body", body_text}}}};
    }

    // Template language defaults to tr when the campaign has none.
    std::string language = text(member(camp, "template_language"));
    if (language.empty()) language = "tr";
    return Json{{"phone_number_id", number},
                {"to", to},
                {"type", "template"},
                {"template",
                 {{"name", text(member(camp, "template_name"))},
                  {"language", {{"code", language}}},
                  {"components", table.build_components(params, header)}}}};
}

// Turns prepared recipients into rows and creates the campaign paused. Sendable rows stop at the
// limit: with limit 2 and three ok rows, the third becomes skipped with reason credit_limit.
// Skipped rows are stored only when include_skipped is set.
std::int64_t create_campaign_from_prepared(const std::vector<recipients::Prepared>& prepared, const NewCampaign& campaign,
                                           const Clock& clock) {
    std::vector<std::string> numbers;
    for (const std::string& id : campaign.pnids)
        if (!id.empty()) numbers.push_back(id);
    const bool freeform = campaign.mode == "freeform";

    std::vector<Json> entries;
    std::int64_t sendable = 0;
    std::size_t turn = 0;
    for (const recipients::Prepared& p : prepared) {
        bool ok = p.ok;
        std::string reason = p.reason;
        if (ok && campaign.limit && sendable >= *campaign.limit) {
            ok = false;
            reason = "credit_limit";
        }
        if (ok) ++sendable;
        if (!ok && !campaign.include_skipped) continue;

        Json pnid;
        if (ok) {
            // A sendable row keeps its own number if the campaign lists it; otherwise numbers are
            // dealt in turn, so with A and B rows go A, B, A. Skipped rows get a null number.
            if (p.pnid && std::find(numbers.begin(), numbers.end(), *p.pnid) != numbers.end()) pnid = *p.pnid;
            else if (!numbers.empty()) pnid = numbers[turn++ % numbers.size()];
        }
        Json extra = Json::object();
        // Only these keys, and only with truthy values, are copied into extra.
        for (const char* key : {"firma", "title", "isim", "adres", "address", "kategori", "category", "puan", "rating"})
            if (const Json& v = member(p.row, key); pyjson::truthy(v)) extra[key] = v;
        Json params = p.params && p.params->is_object() ? *p.params : Json::object();
        // For freeform, sendable rows get the rendered text as their only param; skipped rows keep
        // their prepared params.
        if (ok && freeform) params = Json{{"text", recipients::fmt_freeform(campaign.freeform_text, p.row)}};

        Json entry = {{"contact_ref", p.ref},
                      {"phone_e164", !p.phone.e164.empty() ? p.phone.e164 : p.phone.raw},
                      {"display_name", p.name},
                      {"extra", std::move(extra)},
                      {"params", std::move(params)},
                      {"phone_number_id", std::move(pnid)},
                      {"status", ok ? "queued" : "skipped"}};
        if (!ok) entry["skip_reason"] = reason;
        if (ok && p.defer_until) entry["defer_until"] = *p.defer_until;
        entries.push_back(std::move(entry));
    }

    // A null template id is stored as an empty string, any other value as text.
    const Json& id = member(campaign.template_, "id");
    const Json fields = {{"name", campaign.name},
                         {"mode", campaign.mode},
                         {"phone_number_ids", numbers},
                         {"template_name", member(campaign.template_, "name")},
                         {"template_language", member(campaign.template_, "language")},
                         {"template_id", id.is_null() ? std::string() : text(id)},
                         {"template_json", campaign.template_},
                         {"param_mapping", campaign.mapping},
                         {"header_media", campaign.header_media},
                         {"freeform_text", campaign.freeform_text},
                         {"source_type", campaign.source_type},
                         {"source_id", campaign.source_id},
                         {"source_name", campaign.source_name},
                         {"rate_per_min", campaign.rate_per_min},
                         {"daily_cap", campaign.daily_cap},
                         {"schedule_json", campaign.schedule},
                         {"status", "paused"},
                         {"is_test", campaign.is_test ? 1 : 0}};
    return store::create_campaign(fields, entries, clock);
}

}  // namespace qv::whatsapp_api::engine
