// Search texts (user input) against a small store: reading the records and reading the search index must
// give the same page and total, never an SQL error, and for a text SQL LIKE can take, the rows LIKE
// finds. The first byte picks what the rest is:
//   0: the search text itself;
//   1: a long search text, a stretch of a stored text past LIKE's 50,000-byte limit with the rest of the
//      input written over it here and there (a stretch of [offset, length) from the next bytes);
//   2: a search text and a text, split at the first 0xFF byte: the rule alone against LIKE.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "app/db_manager/connection.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/search_index.h"
#include "app/db_manager/search_term.h"

namespace {

using qv::Json;
namespace db = qv::db_manager;
using namespace std::string_literals;

constexpr std::size_t kLikeLimit = 50000;  // SQLite's default pattern limit, in bytes

std::string g_long;  // stored in session 1, and the source of long search texts

[[noreturn]] void fail(const std::string& what, const std::string& search) {
    std::fprintf(stderr, "%s (search of %zu bytes)\n", what.c_str(), search.size());
    std::abort();
}

struct Found {
    std::vector<std::int64_t> ids;
    std::int64_t total = -1;
    bool operator==(const Found&) const = default;
};

// The harness's own connection, for what it asks beside the reads; it holds no transaction in between.
SQLite::Database& own() {
    static SQLite::Database conn = db::get_connection();
    return conn;
}

Found read(const std::string& search, std::int64_t scan_up_to) {
    const db::detail::ScopedScanSessionsUpTo plan(scan_up_to);
    // Reads remember counts per search; a changed row makes each plan count for itself.
    db::execute(own(), "UPDATE businesses SET phone = phone WHERE id = 1");
    Found out;
    const db::BusinessPage page = db::get_businesses_page(1, 0, 1000, search);
    for (const Json& r : page.records) out.ids.push_back(r["id"].get<std::int64_t>());
    out.total = page.total.value_or(-2);
    if (db::get_businesses_total(1, search) != out.total) fail("the total read alone differs", search);
    return out;
}

// What SQL LIKE finds, when it can take the text.
bool like_reference(const std::string& search, Found& out) {
    const std::string_view searched = db::search_term::searched(search);
    SQLite::Database& conn = own();
    std::vector<Json> rows;
    if (searched.empty()) {
        rows = db::query_all(conn, "SELECT id FROM businesses WHERE session_id = 1 ORDER BY id");
    } else {
        const std::string pattern = "%" + std::string(searched) + "%";
        if (pattern.size() > kLikeLimit) return false;
        rows = db::query_all(conn,
                             "SELECT id FROM businesses WHERE session_id = 1 AND (title LIKE ?1 OR address LIKE ?1 "
                             "OR phone LIKE ?1 OR website LIKE ?1) ORDER BY id",
                             {pattern});
    }
    for (const Json& r : rows) out.ids.push_back(r["id"].get<std::int64_t>());
    out.total = static_cast<std::int64_t>(out.ids.size());
    return true;
}

void compare_plans(const std::string& search) {
    try {
        const Found records = read(search, 1'000'000'000);
        const Found index = read(search, -1);
        if (!(records == index)) fail("reading the records and the index differ", search);
        if (static_cast<std::int64_t>(records.ids.size()) != records.total) fail("page and total differ", search);
        Found like;
        if (like_reference(search, like) && !(like == records)) fail("LIKE finds other rows", search);
    } catch (const std::exception& e) {
        fail(std::string("error: ") + e.what(), search);
    }
}

void compare_rule(const std::string& search, const std::string& text) {
    const std::string_view searched = db::search_term::searched(search);
    if (searched.size() + 2 > kLikeLimit) return;
    static SQLite::Database memory(":memory:");
    static SQLite::Statement like(memory, "SELECT ? LIKE ?");
    like.reset();
    like.bind(1, text);
    like.bind(2, "%" + std::string(searched) + "%");
    if (!like.executeStep()) std::abort();
    if (db::search_term::Pattern(search).found_in(text) != (like.getColumn(0).getInt() == 1))
        fail("the rule and LIKE differ", search);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/search_plans_fuzz.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    setenv("LOCALAPPDATA", dir, 1);
    db::init_db(true);
    for (std::int64_t i = 0; g_long.size() < 70000; ++i) g_long += std::to_string(i * 7919 % 100003) + " ";
    const std::string texts[] = {
        "Çınar Kafe", "ÇINAR KAFE", "Işık Büfe", "ışık büfe", "İstiklal Cad. No:5", "istiklal cad.",
        "Şehir Lokantası", "kebap\0xyz"s, "abc\0kebap"s, "Çay\tEvi", "Büfe\x01\x1f Kaf", "Del\x7fta",
        "Kafe 50% indirim", "a_b_c ltd", "O'Reilly \"Pub\"", "\u212Aelvin Bar", "\xC3\x28 bozuk", "\xA9 tek",
        "\xE0\x82\x80 uzun", "\xED\xA0\x80 vekil", "\xF8\x88\x80\x80\x80 be\xC5", "", g_long,
        std::string(3000, 'a') + "b", "https://örnek.example/a_b?x=50%",
    };
    SQLite::Database conn = db::get_connection();
    db::execute(conn, "INSERT INTO sessions (id, name) VALUES (1, 'bir'), (2, 'iki')");
    const std::size_t n = std::size(texts);
    for (std::size_t i = 0; i < 2 * n; ++i) {
        const auto text = [&](std::size_t k) { return k % 7 == 6 ? Json() : Json(texts[k % n]); };
        db::execute(conn, "INSERT INTO businesses (session_id, title, address, phone, website) VALUES (?, ?, ?, ?, ?)",
                    {i < n + 5 ? 1 : 2, text(i), text(i * 5 + 1), text(i * 3 + 2), text(i * 11 + 3)});
    }
    if (!db::search_index::answers_searches(conn)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            compare_plans(rest);
            break;
        case 1: {
            if (rest.size() < 3) return 0;
            const std::size_t offset = static_cast<unsigned char>(rest[0]) * 37 % 20000;
            const std::size_t length =
                kLikeLimit - 10 + (static_cast<unsigned char>(rest[1]) << 8 | static_cast<unsigned char>(rest[2])) % 12000;
            std::string search = g_long.substr(offset, length);
            const std::string patch = rest.substr(3);
            for (std::size_t i = 0; i < patch.size(); ++i)
                search[(i * 7919 + patch.size()) % search.size()] = patch[i];
            compare_plans(search);
            break;
        }
        default: {
            const std::size_t split = rest.find('\xFF');
            if (split == std::string::npos) compare_rule(rest, rest);
            else compare_rule(rest.substr(0, split), rest.substr(split + 1));
            break;
        }
    }
    return 0;
}
