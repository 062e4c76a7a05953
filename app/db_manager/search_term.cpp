#include "app/db_manager/search_term.h"

#include <sqlite3.h>

#include <memory>
#include <new>
#include <string>

namespace qv::db_manager::search_term {

namespace {

// "_": any one character. Above every character value, which fits 32 bits.
constexpr std::uint64_t kAnyOne = std::uint64_t{1} << 32;

// The value bits of a UTF-8 lead byte from 0xC0 on.
constexpr unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// One character, read as SQLite reads UTF-8: a lead byte takes every continuation byte after it, a lone
// continuation byte is a character of its own, and the malformed forms SQLite reads as U+FFFD read so
// here. LIKE and the index's tokenizer tell characters apart this way, so the rule must too, also in
// text that is not valid UTF-8.
std::uint32_t read_char(const unsigned char*& p, const unsigned char* end) {
    std::uint32_t c = *p++;
    if (c >= 0xC0) {
        c = kLeadBits[c - 0xC0];
        while (p != end && (*p & 0xC0) == 0x80) c = (c << 6) + (0x3Fu & *p++);
        if (c < 0x80 || (c & 0xFFFFF800u) == 0xD800 || (c & 0xFFFFFFFEu) == 0xFFFE) c = 0xFFFD;
    }
    return c;
}

std::uint32_t fold(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Where the earliest copy of `run` at or after `from` ends, or null when there is none. `needed`: the
// characters this run and the ones after it take.
const unsigned char* find_run(const std::vector<std::uint64_t>& run, std::size_t needed, const unsigned char* from,
                              const unsigned char* end) {
    const std::uint64_t first = run.front();
    // An ASCII byte always starts a character, so a run that starts with one is looked for byte by byte.
    const bool ascii_first = first < 0x80;
    const unsigned char lower = static_cast<unsigned char>(first);
    const unsigned char upper = lower >= 'a' && lower <= 'z' ? static_cast<unsigned char>(lower - ('a' - 'A')) : lower;
    for (const unsigned char* start = from;;) {
        if (ascii_first)
            while (start != end && *start != lower && *start != upper) ++start;
        // Every character takes a byte at least.
        if (static_cast<std::size_t>(end - start) < needed) return nullptr;
        const unsigned char* p = start;
        bool held = true;
        for (const std::uint64_t want : run) {
            if (p == end) return nullptr;
            const std::uint32_t c = fold(read_char(p, end));
            if (want != kAnyOne && want != c) {
                held = false;
                break;
            }
        }
        if (held) return p;
        read_char(start, end);
    }
}

std::string_view value_text(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!text) throw std::bad_alloc();
    return {text, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void delete_pattern(void* pattern) { delete static_cast<Pattern*>(pattern); }

// matches_search(search, text, ...). The search text is read once per statement: SQLite keeps the
// Pattern with the statement while the argument stays the same.
void matches_search(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    try {
        if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            sqlite3_result_int(ctx, 0);
            return;
        }
        std::unique_ptr<Pattern> made;
        const auto* pattern = static_cast<const Pattern*>(sqlite3_get_auxdata(ctx, 0));
        if (!pattern) {
            made = std::make_unique<Pattern>(value_text(argv[0]));
            pattern = made.get();
        }
        bool found = false;
        for (int i = 1; i < argc && !found; ++i) {
            const int type = sqlite3_value_type(argv[i]);
            if (type != SQLITE_NULL && type != SQLITE_BLOB) found = pattern->found_in(value_text(argv[i]));
        }
        sqlite3_result_int(ctx, found ? 1 : 0);
        // Last: SQLite may free it at once.
        if (made) sqlite3_set_auxdata(ctx, 0, made.release(), delete_pattern);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

}  // namespace

std::string_view searched(std::string_view typed) { return typed.substr(0, typed.find('\0')); }

Pattern::Pattern(std::string_view search) {
    search = searched(search);
    const unsigned char* p = bytes(search);
    const unsigned char* const end = p + search.size();
    std::vector<std::uint64_t> run;
    const auto close_run = [&] {
        if (!run.empty()) runs_.push_back(std::move(run));
        run.clear();
    };
    while (p != end) {
        const std::uint32_t c = read_char(p, end);
        if (c == '%') close_run();
        else run.push_back(c == '_' ? kAnyOne : fold(c));
    }
    close_run();
    needed_.assign(runs_.size() + 1, 0);
    for (std::size_t i = runs_.size(); i-- > 0;) needed_[i] = needed_[i + 1] + runs_[i].size();
}

bool Pattern::found_in(std::string_view text) const {
    text = searched(text);
    const unsigned char* p = bytes(text);
    const unsigned char* const end = p + text.size();
    // "%" before and after the search text: each run may start anywhere after the one before it, and the
    // earliest place leaves the most room for the rest.
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        p = find_run(runs_[i], needed_[i], p, end);
        if (!p) return false;
    }
    return true;
}

int add_sql_function(sqlite3* db) {
    int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
#ifdef SQLITE_INNOCUOUS
    flags |= SQLITE_INNOCUOUS;
#endif
    return sqlite3_create_function_v2(db, std::string(SQL_FUNCTION).c_str(), -1, flags, nullptr, matches_search,
                                      nullptr, nullptr, nullptr);
}

}  // namespace qv::db_manager::search_term
