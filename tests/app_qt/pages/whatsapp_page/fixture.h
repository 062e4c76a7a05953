#pragma once
// Seeds for the WhatsApp tab's tests, pictures and walk: an imported contact list and a stored campaign
// whose rows cover every status.
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app/db_manager/contacts.h"
#include "app/whatsapp_api/store/store.h"

namespace qv::whatsapp_page::fixture {

// The contact at 1-based position `n` of a seeded list: a Turkish mobile number, a company, a rating.
// Positions divisible by 50 hold a number that cannot be valid; every 45th repeats the first number.
inline Json contact(int n) {
    std::string phone = "0532 " + std::to_string(1000000 + n);
    if (n % 50 == 0) phone = "12";
    if (n % 45 == 0) phone = "0532 1000001";
    static const char* ratings[] = {"4,5", "3", "", "4.8", "yok"};
    return Json{{"telefon", phone},
                {"firma", "Firma " + std::to_string(n)},
                {"adres", "Cadde " + std::to_string(n % 17) + ", İstanbul"},
                {"kategori", n % 2 ? "Kafe" : "Restoran"},
                {"puan", ratings[n % 5]},
                {"yorum", std::to_string(n * 3)}};
}

// An imported list of `count` contacts built by `make`; gives its id.
template <class Make>
std::int64_t seed_list(int count, const std::string& name, Make make) {
    const std::int64_t id = db_manager::create_imported_dataset(name, name + ".xlsx",
                                                                Json{{"telefon", "Telefon"}}, count);
    std::vector<Json> contacts;
    contacts.reserve(static_cast<std::size_t>(count));
    for (int n = 1; n <= count; ++n) contacts.push_back(make(n));
    db_manager::insert_imported_contacts(id, contacts);
    return id;
}

inline std::int64_t seed_list(int count, const std::string& name = "Müşteriler") {
    return seed_list(count, name, [](int n) { return contact(n); });
}

// A stored campaign named "Kış Kampanyası" with one row per recipient status, in this order: queued,
// sending, sent, delivered, read, failed (with a Meta code), unknown, skipped (opted out), retry
// (with a message); then `more` queued rows. Gives its id.
inline std::int64_t seed_campaign(int more = 0) {
    namespace store = whatsapp_api::store;
    const std::vector<std::string> statuses = {"queued", "sending", "sent",    "delivered", "read",
                                               "failed", "unknown", "skipped", "retry"};
    std::vector<Json> entries;
    int n = 0;
    auto add = [&](const std::string& status) {
        ++n;
        Json e = {{"contact_ref", std::to_string(n)},
                  {"phone_e164", "90532" + std::to_string(2000000 + n)},
                  {"display_name", "Firma " + std::to_string(n)},
                  {"extra", {{"firma", "Firma " + std::to_string(n)}, {"puan", "4,2"}}},
                  {"status", status}};
        if (status == "skipped") e["skip_reason"] = "optout";
        entries.push_back(std::move(e));
    };
    for (const std::string& s : statuses) add(s);
    for (int i = 0; i < more; ++i) add("queued");
    const std::int64_t cid =
        store::create_campaign({{"name", "Kış Kampanyası"}, {"status", "paused"}, {"mode", "template"}}, entries);
    const std::vector<Json> rows = store::get_recipients(cid, 0, 20);
    auto rid = [&](int seq) { return rows[static_cast<std::size_t>(seq - 1)]["id"].get<std::int64_t>(); };
    store::update_recipient(rid(3), {{"sent_at", "2025-03-03 10:00:00"}});
    store::update_recipient(rid(4), {{"sent_at", "2025-03-03 10:01:00"}, {"delivered_at", "2025-03-03 10:02:00"}});
    store::update_recipient(rid(5), {{"sent_at", "2025-03-03 10:03:00"}, {"read_at", "2025-03-03 10:09:00"}});
    store::update_recipient(rid(6), {{"error_code", "131026"}, {"failed_at", "2025-03-03 10:04:00"}});
    store::update_recipient(rid(9), {{"error_message", "Sunucu meşgul"}});
    return cid;
}

}  // namespace qv::whatsapp_page::fixture
