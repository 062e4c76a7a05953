/*
 * Filters compact business rows for a custom export through fixed stages in order: phone, country,
 * province and district, category, name, rating, review count, review age, closed, e-mail, website
 * and previous lists. Each dropped row adds one reason to `dropped`, and the notes of a row count
 * only when it passes. A PhoneCache shared by the whole run parses each phone piece once per
 * region. With de-duplication on, survivors' keys go into one flat list, FlatIndex joins survivors
 * that share a key through union-find, and each group keeps its best row_score member. Rows whose
 * phone or e-mail text changes are copied into the result's storage; the others are the input's
 * own rows.
 */
#include "app/custom_export/funnel.h"

#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/ad_audience/contacts.h"
#include "app/ad_audience/previous_lists.h"
#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/custom_export/batching.h"
#include "app/custom_export/compare.h"
#include "app/export_manager/export_errors.h"
#include "app/folds/folds.h"

namespace qv::custom_export {

namespace {

using ad_audience::PhoneInfo;
using PnType = ::i18n::phonenumbers::PhoneNumberUtil::PhoneNumberType;

// 30.4375 days per month, in microseconds.
constexpr std::int64_t kMonthMicros = 2'629'800'000'000;

// Linear search in order; an absent key gives an empty view, and the label functions then fall
// back to the key itself.
std::string_view label_of(std::string_view key, const auto& table) {
    for (const auto& [k, label] : table)
        if (k == key) return label;
    return {};
}

// Terms of a name filter: split at ",", ";" and line feeds, folded, trimmed, empty ones dropped.
std::vector<std::string> terms(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The `<=` lets the text after the last separator form a term. Example: "a, b;;c" yields three
    // terms, and the empty one between the two semicolons is dropped.
    while (start <= text.size()) {
        const auto stop = text.find_first_of(",;\n", start);
        std::string term = pytext::strip(folds::tr_fold(text.substr(start, stop == text.npos ? text.npos : stop - start)));
        if (!term.empty()) out.push_back(std::move(term));
        if (stop == text.npos) break;
        start = stop + 1;
    }
    return out;
}

// Pieces of a field split at runs of any of `separators`, each trimmed, empty ones dropped.
std::vector<std::string> pieces(std::string_view text, std::string_view separators, bool split_blanks = false) {
    std::vector<std::string> out;
    std::string current;
    const auto flush = [&] {
        std::string piece = pytext::strip(current);
        if (!piece.empty()) out.push_back(std::move(piece));
        current.clear();
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        // Input is walked by code point, so a multibyte character is never split; only ASCII
        // characters can act as separators. Example: "x1; y2/ z3" with ",;/|\n" gives "x1", "y2",
        // "z3".
        const char32_t cp = pytext::decode_next(text, pos);
        if ((cp < 0x80 && separators.find(static_cast<char>(cp)) != separators.npos) ||
            (split_blanks && pytext::is_space(cp))) {
            flush();
        } else {
            current.append(text.substr(at, pos - at));
        }
    }
    flush();
    return out;
}

// Keeps ASCII digits only, in order; used for the phone keys of pieces that did not parse.
std::string digits_of(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// A type of -1, meaning no type, falls to the default case and is not corporate.
bool is_corporate(int type) {
    switch (static_cast<PnType>(type)) {
        case PnType::VOIP: case PnType::UAN: case PnType::TOLL_FREE: case PnType::SHARED_COST:
        case PnType::PREMIUM_RATE: case PnType::PERSONAL_NUMBER: return true;
        default: return false;
    }
}

// Phone pieces parsed once per run, by region and text. Nearly every piece of a large run is new, so an
// entry must not cost allocations of its own: results sit in a deque (stable addresses for the pieces
// that point at them), keys one after the other in one text, and the lookup is one open-addressing table.
class PhoneCache {
public:
    explicit PhoneCache(bool national) : national_(national), slots_(1024) {}
    // The key is region, a line feed, then the piece, so the same text in two regions gives two
    // entries. The returned reference stays valid because a deque never moves its elements when
    // one is appended.
    const std::optional<PhoneInfo>& parse(std::string_view piece, std::string_view region) {
        key_.assign(region);
        key_ += '\n';
        key_.append(piece);
        const std::uint64_t hash = std::hash<std::string_view>{}(key_);
        std::size_t slot = find(hash, key_);
        if (slots_[slot].index != kEmpty) return entries_[slots_[slot].index];
        // Growing before insertion keeps the table at most half full. Example: at 512 entries in
        // 1024 slots, the 513th entry needs (512 + 1) * 2 = 1026 > 1024, so the table becomes 2048
        // slots and the slot is looked up again.
        if ((entries_.size() + 1) * 2 > slots_.size()) {
            grow();
            slot = find(hash, key_);
        }
        slots_[slot] = {hash, static_cast<std::uint32_t>(entries_.size())};
        // Keys are stored back to back in keys_, and key_ends_ records where each one ends; entry
        // i's key is keys_[key_ends_[i-1], key_ends_[i]).
        keys_ += key_;
        key_ends_.push_back(keys_.size());
        return entries_.emplace_back(ad_audience::normalize_phone(piece, region, national_));
    }

private:
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t index = kEmpty;
    };

    std::string_view key_at(std::uint32_t index) const {
        const std::size_t begin = index == 0 ? 0 : key_ends_[index - 1];
        return std::string_view(keys_).substr(begin, key_ends_[index] - begin);
    }
    // The slot holding `key`, or the empty slot where it belongs.
    std::size_t find(std::uint64_t hash, std::string_view key) const {
        // Masking works because the slot count is a power of two. Probing is linear, and the
        // stored hash is compared before the key text.
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        while (slots_[slot].index != kEmpty && (slots_[slot].hash != hash || key_at(slots_[slot].index) != key))
            slot = (slot + 1) & mask;
        return slot;
    }
    void grow() {
        // Entry indices are 32-bit, and the maximum value is reserved to mark an empty slot.
        if (entries_.size() >= kEmpty - 1) throw std::length_error("too many phone numbers");
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        // Rehashing uses the stored hashes without comparing keys, since every stored key is
        // already distinct.
        for (const Slot& s : old) {
            if (s.index == kEmpty) continue;
            std::size_t slot = s.hash & mask;
            while (slots_[slot].index != kEmpty) slot = (slot + 1) & mask;
            slots_[slot] = s;
        }
    }

    bool national_;
    std::string key_;
    std::vector<Slot> slots_;  // a power of two, at most half full
    std::string keys_;
    std::vector<std::size_t> key_ends_;
    std::deque<std::optional<PhoneInfo>> entries_;
};

struct Piece {
    std::string text;
    const PhoneInfo* info = nullptr;  // null: did not parse
};

// Unparsed pieces and the raw format keep the text as written. National format applies only to TR
// numbers and falls back to the text when no national form exists; every other case gives E.164,
// including foreign numbers under national format.
std::string format_piece(const Piece& piece, std::string_view format) {
    if (!piece.info || format == PHONE_RAW) return piece.text;
    if (format == PHONE_NATIONAL && piece.info->region == "TR")
        return piece.info->national.empty() ? piece.text : piece.info->national;
    return piece.info->e164;
}

std::string join(const std::vector<Piece>& kept, std::string_view format) {
    std::string out;
    for (const Piece& p : kept) {
        if (!out.empty()) out += ", ";
        out += format_piece(p, format);
    }
    return out;
}

// With no aligned info or an empty country, the region defaults to "TR".
std::string region_of(const Infos* infos, std::size_t i) {
    if (infos && i < infos->size() && !(*infos)[i].country.empty()) return (*infos)[i].country.str();
    return "TR";
}

// A map of 64-bit keys to record positions, open addressing: keys of hundreds of thousands of records
// must not cost a node each.
class FlatIndex {
public:
    // Capacity is the smallest power of two of at least 16 that reaches twice `expected`; for 100
    // keys that is 256. A key of 0 marks an empty slot, which key64 never produces.
    explicit FlatIndex(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < expected * 2) cap <<= 1;
        keys_.assign(cap, 0);
        owner_.assign(cap, 0);
        count_.assign(cap, 0);
    }
    // The slot of `key`, inserting it with `owner` when absent; the key's count grows by one.
    std::uint32_t note(std::uint64_t key, std::uint32_t owner) {
        // Growing first keeps the table at most half full. The owner is the first survivor that
        // noted the key, and count is how many times the key was noted.
        if (size_ * 2 >= keys_.size()) grow();
        const std::size_t slot = find_slot(key);
        if (keys_[slot] == 0) {
            keys_[slot] = key;
            owner_[slot] = owner;
            ++size_;
        }
        ++count_[slot];
        return owner_[slot];
    }
    std::uint32_t count(std::uint64_t key) const {
        const std::size_t slot = find_slot(key);
        // An absent key counts 0; find_slot stops at an empty slot, whose key 0 never equals a
        // real key.
        return keys_[slot] == key ? count_[slot] : 0;
    }

private:
    std::size_t find_slot(std::uint64_t key) const {
        const std::size_t mask = keys_.size() - 1;
        // The key is mixed by a multiply and shift before masking, so near keys spread over the
        // table.
        std::size_t slot = static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ull >> 17) & mask;
        while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & mask;
        return slot;
    }
    void grow() {
        // Passing the current capacity as `expected` gives exactly twice the capacity, since
        // capacities are powers of two.
        FlatIndex bigger(keys_.size());
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] == 0) continue;
            const std::size_t slot = bigger.find_slot(keys_[i]);
            bigger.keys_[slot] = keys_[i];
            bigger.owner_[slot] = owner_[i];
            bigger.count_[slot] = count_[i];
            ++bigger.size_;
        }
        *this = std::move(bigger);
    }
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> owner_;
    std::vector<std::uint32_t> count_;
    std::size_t size_ = 0;
};

// A text key of one key space as 64 bits (never 0).
std::uint64_t key64(int space, std::string_view text) {
    // The key space is mixed in, so the same text under place id, name-address or phone gives
    // different keys. A zero result is moved to 1 because FlatIndex uses 0 for empty slots.
    std::uint64_t h = std::hash<std::string_view>{}(text) ^ (0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(space + 1));
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h == 0 ? 1 : h;
}

enum KeySpace { kPlaceId = 0, kNameAddress = 1, kPhoneDigits = 2 };

// A record that passed every stage, with its de-duplication keys in the run's one key list: from `begin`,
// `business` place-id and name-address keys, then its phone keys up to the next survivor's `begin`. One
// list for all survivors spares two allocations per record.
struct Survivor {
    Row row;
    std::uint32_t begin = 0;
    std::uint32_t business = 0;
};

// Path halving: each step links a node to its grandparent, which keeps later lookups short.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

// Keys not in REASONS are returned as they are, untranslated.
std::string reason_label(std::string_view key) {
    const std::string_view label = label_of(key, REASONS);
    return label.empty() ? std::string(key) : tr(label);
}

std::string note_label(std::string_view key) {
    const std::string_view label = label_of(key, NOTES);
    return label.empty() ? std::string(key) : tr(label);
}

// Linear search keeps entries in first-added order; repeated keys accumulate.
void Counter::add(std::string_view key, std::int64_t n) {
    for (auto& [k, v] : entries) {
        if (k == key) {
            v += n;
            return;
        }
    }
    entries.emplace_back(std::string(key), n);
}

std::int64_t Counter::get(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return v;
    return 0;
}

std::int64_t Counter::sum() const {
    std::int64_t total = 0;
    for (const auto& [k, v] : entries) total += v;
    return total;
}

// Follows the order of REASONS and leaves out zero counts, as well as any key that REASONS does
// not list.
std::vector<std::pair<std::string, std::int64_t>> ExportResult::ordered_dropped() const {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& [key, label] : REASONS)
        if (const std::int64_t n = dropped.get(key); n > 0) out.emplace_back(std::string(key), n);
    return out;
}

// Tuples compare in order: having an e-mail beats everything else, then having a website, then
// more reviews. Example: a row with only an e-mail beats one with a website and 1000 reviews.
std::tuple<bool, bool, std::int64_t> row_score(const CompactRecord& row) {
    return {!blank(row.text(Text::email)), !blank(row.text(Text::website)), row.reviews_count.value_or(0)};
}

Rows apply_phone_format(const Rows& records, std::string_view format, const Infos* infos) {
    // The raw format returns the input list itself, unchanged.
    if (format == PHONE_RAW) return records;
    // Misaligned infos are ignored, so every row is read in the "TR" region.
    if (infos && infos->size() != records.size()) infos = nullptr;
    PhoneCache cache(format == PHONE_NATIONAL);
    Rows out;
    out.share(records);
    out.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Row row = records[i];
        const std::string_view phone = row->text(Text::phone);
        if (blank(phone)) {
            out.push_back(row);
            continue;
        }
        const std::string region = region_of(infos, i);
        std::vector<Piece> kept;
        for (std::string& p : pieces(pytext::strip(phone), ",;/|\n")) {
            const auto& info = cache.parse(p, region);
            kept.push_back({std::move(p), info ? &*info : nullptr});
        }
        std::string text = join(kept, format);
        // When reformatting leaves the text the same, the original row is kept and no copy is
        // made.
        if (text == phone) {
            out.push_back(row);
        } else {
            CompactRecord copy(*row);
            copy.set_text(Text::phone, text);
            out.push_back(std::move(copy));
        }
    }
    return out;
}

ExportResult build_export(const Rows& records, const ExportOptions& options, const Infos* infos,
                          std::optional<freshness::DateTime> now, const Progress& progress,
                          const CancelProbe& cancel) {
    ExportResult result;
    result.total = static_cast<std::int64_t>(records.size());
    result.all_records = options.all_records;
    // Misaligned infos are dropped. `info` then stays null and the country, province and closed
    // stages are skipped for every row.
    if (infos && infos->size() != records.size()) infos = nullptr;
    // With all_records set, only phone formatting applies: no filtering, notes or de-duplication.
    if (options.all_records) {
        result.rows = apply_phone_format(records, options.phone_format, infos);
        return result;
    }

    result.rows.share(records);  // records that pass unchanged are the input's own
    const std::set<std::string> categories(options.categories.begin(), options.categories.end());
    const std::set<std::string, std::less<>> countries(options.countries.begin(), options.countries.end());
    const std::set<std::string, std::less<>> provinces(options.provinces.begin(), options.provinces.end());
    const std::vector<std::string> include = terms(options.name_include);
    const std::vector<std::string> exclude = terms(options.name_exclude);
    // Plate code -> chosen district keys.
    std::unordered_map<std::string, std::set<std::string, std::less<>>> districts;
    // The province part of a district key is the text before "|". Districts of provinces not
    // chosen are ignored, and a chosen province with no chosen districts accepts any district.
    for (const std::string& key : options.districts) {
        const std::string plate = key.substr(0, key.find('|'));
        if (provinces.count(plate)) districts[plate].insert(key);
    }
    const freshness::DateTime reference = now.value_or(freshness::now_local());
    std::optional<freshness::DateTime> cutoff;
    // The age limit is months times 30.4375 days before the reference time; 6 months gives 182.625
    // days.
    if (options.max_age_months > 0)
        cutoff = reference - std::chrono::microseconds(options.max_age_months * kMonthMicros);

    std::optional<ad_audience::PrevList> previous;
    // Previous lists are read with "TR" as the default region, and their files, values and errors
    // are passed on to the result.
    if (!options.previous_paths.empty()) {
        std::vector<std::filesystem::path> paths(options.previous_paths.begin(), options.previous_paths.end());
        previous = ad_audience::read_previous_lists(paths, "TR");
        result.prev_files = previous->files;
        result.prev_values = previous->values;
        result.prev_errors = previous->errors;
    }

    const bool phone_filter = options.skip_fixed || options.skip_corporate || options.skip_no_phone;
    // Phones are parsed whenever a phone filter, reformatting, phone de-duplication or previous
    // lists need the pieces.
    const bool phone_stage = phone_filter || options.phone_format != PHONE_RAW || options.dedup_phone || previous;
    const bool need_info = options.country_mode != C_ALL || !provinces.empty() || options.skip_closed || phone_stage;
    const bool email_stage = options.require_email || options.skip_role_email || previous;
    const bool dedup = options.dedup_phone || options.dedup_business;
    PhoneCache cache(options.phone_format == PHONE_NATIONAL);

    std::vector<Survivor> survivors;
    std::vector<std::uint64_t> keys;  // the survivors' keys, one after the other
    std::vector<Piece> kept_pieces;
    std::vector<std::string_view> notes;
    const auto total = static_cast<std::int64_t>(records.size());

    for (std::size_t i = 0; i < records.size(); ++i) {
        // Cancellation and progress are checked on the first row and then every kTickEvery rows.
        if (static_cast<std::int64_t>(i) % kTickEvery == 0) {
            if (cancel && cancel()) throw export_manager::ExportCancelled();
            if (progress) progress(static_cast<std::int64_t>(i), total);
        }
        const CompactRecord& row = *records[i];
        const RecInfo* info = nullptr;
        if (need_info && infos) info = &(*infos)[i];
        const auto drop = [&](std::string_view reason) { result.dropped.add(reason); };
        // Notes count only for records that pass every stage.
        notes.clear();
        const auto note = [&](std::string_view key) { notes.push_back(key); };

        // 1. Phone.
        std::optional<std::string> new_phone;
        kept_pieces.clear();
        if (phone_stage) {
            const std::string field = pytext::strip(row.text(Text::phone));
            const std::string region = info && !info->country.empty() ? info->country.str() : std::string("TR");
            std::string_view reason;
            bool removed = false, invalid_found = false, invalid_stays = false, valid_stays = false, ambiguous = false;
            // Each piece is parsed in its row's region. Invalid pieces are removed only when a
            // phone filter is on and invalid_as_none is set. The first reason met wins, and for
            // one piece the fixed-line test comes before the corporate one. A piece that may be
            // fixed or mobile is kept, with a note.
            for (std::string& text : pieces(field, ",;/|\n")) {
                const auto& parsed = cache.parse(text, region);
                if (!parsed) {
                    invalid_found = true;
                    if (phone_filter && options.invalid_as_none) {
                        removed = true;
                    } else {
                        invalid_stays = true;
                        kept_pieces.push_back({std::move(text), nullptr});
                    }
                    continue;
                }
                const int type = parsed->ntype.value_or(-1);
                if (options.skip_fixed && type == PnType::FIXED_LINE) {
                    removed = true;
                    if (reason.empty()) reason = "phone_fixed";
                } else if (options.skip_corporate && is_corporate(type)) {
                    removed = true;
                    if (reason.empty()) reason = "phone_corporate";
                } else {
                    valid_stays = true;
                    if (options.skip_fixed && type == PnType::FIXED_LINE_OR_MOBILE) ambiguous = true;
                    kept_pieces.push_back({std::move(text), &*parsed});
                }
            }
            // Invalid pieces still count as a phone unless invalid_as_none is set.
            const bool has_phone = valid_stays || (invalid_found && !options.invalid_as_none);
            if (!has_phone) {
                // A row left without a phone is dropped with the type reason if a piece was
                // removed for its type. Otherwise it is dropped only under skip_no_phone, as
                // phone_invalid or no_phone. Example: a single fixed-line number under skip_fixed
                // is dropped as phone_fixed.
                if (!reason.empty()) {
                    drop(reason);
                    continue;
                }
                if (options.skip_no_phone) {
                    drop(invalid_found ? "phone_invalid" : "no_phone");
                    continue;
                }
            }
            // Some pieces were removed for their type while others remain.
            if (!reason.empty() && !kept_pieces.empty()) note("phone_partial");
            if (invalid_stays) note("invalid_phone_kept");
            if (ambiguous) note("ambiguous_phone");
            // The field is rebuilt only after a removal or for reformatting, and new_phone is set
            // only when the rebuilt text differs from the trimmed field.
            if (removed || options.phone_format != PHONE_RAW) {
                std::string text = join(kept_pieces, options.phone_format);
                if (text != field) new_phone = std::move(text);
            }
        }

        // 2. Country.
        if (info && options.country_mode != C_ALL) {
            // An unknown country is dropped or noted whatever the mode; a known one must fit the
            // mode: TR only, anything but TR, or one of the chosen countries.
            if (info->country.empty()) {
                if (options.drop_unknown_country) {
                    drop("country_unknown");
                    continue;
                }
                note("country_unknown_kept");
            } else if ((options.country_mode == C_TR && info->country != "TR") ||
                       (options.country_mode == C_FOREIGN && info->country == "TR") ||
                       (options.country_mode == C_SELECTED && !countries.count(info->country.view()))) {
                drop("country");
                continue;
            }
        }

        // 3. Province and district.
        if (info && !provinces.empty()) {
            // The location filter is applied only to TR rows and rows of unknown country; foreign
            // rows pass with a note.
            if (!info->country.empty() && info->country != "TR") {
                note("foreign_no_location_filter");
            } else if (info->province.empty()) {
                if (options.drop_unknown_province) {
                    drop("province_unknown");
                    continue;
                }
                note("province_unknown_kept");
            } else if (!provinces.count(info->province.view())) {
                drop("province");
                continue;
            } else if (const auto chosen = districts.find(info->province.str()); chosen != districts.end()) {
                if (!info->district) {
                    // drop_unknown_province also decides what happens to a row whose district is
                    // unknown.
                    if (options.drop_unknown_province) {
                        drop("district_unknown");
                        continue;
                    }
                    note("district_unknown_kept");
                } else if (!chosen->second.count(info->district_key())) {
                    drop("district");
                    continue;
                }
            }
        }

        // 4. Category.
        if (!categories.empty() && !categories.count(pytext::strip(row.category_text()))) {
            drop("category");
            continue;
        }

        // 5. Name.
        if (!include.empty() || !exclude.empty()) {
            // Terms are matched as substrings of the folded title; include needs at least one term
            // to match, and exclude drops on any match.
            const std::string title = folds::tr_fold(row.text(Text::title));
            const auto in_title = [&](const std::string& term) { return title.find(term) != std::string::npos; };
            if (!include.empty() && std::none_of(include.begin(), include.end(), in_title)) {
                drop("name_include");
                continue;
            }
            if (std::any_of(exclude.begin(), exclude.end(), in_title)) {
                drop("name_exclude");
                continue;
            }
        }

        // 6. Rating.
        if (options.min_rating > 0) {
            // A rating of zero or less counts as none. The 1e-9 margin lets a rating stored as
            // 4.4999999999 pass a 4.5 minimum.
            if (!row.rating || *row.rating <= 0) {
                drop("rating_none");
                continue;
            }
            if (*row.rating + 1e-9 < options.min_rating) {
                drop("rating");
                continue;
            }
        }

        // 7. Review count.
        if (options.min_reviews > 0) {
            // Only a missing count is "none"; a stored 0 fails as below the minimum.
            if (!row.reviews_count) {
                drop("reviews_none");
                continue;
            }
            if (*row.reviews_count < options.min_reviews) {
                drop("reviews");
                continue;
            }
        }

        // 8. Review age.
        if (cutoff || options.drop_undated) {
            // An undated row is dropped only under drop_undated; otherwise it passes the age limit
            // with a note.
            if (!row.latest) {
                if (options.drop_undated) {
                    drop("undated");
                    continue;
                }
                note("undated_kept");
            } else if (cutoff && *row.latest < *cutoff) {
                drop("stale");
                continue;
            }
        }

        // 9. Closed.
        if (options.skip_closed && info && info->closed) {
            drop("closed");
            continue;
        }

        // 10. E-mail. A blank field has no matching address, so require_email drops it too.
        std::optional<std::string> new_email;
        std::optional<std::string> match;
        const std::string_view email_field = row.text(Text::email);
        // With skip_role_email, each part is checked. No valid address clears the match. Only role
        // addresses either drop the row under require_email or clear the field with a note.
        // Otherwise the field is rewritten to its distinct personal addresses joined by "; "
        // whenever invalid, role or repeated parts were left out.
        if (email_stage && (!blank(email_field) || options.require_email)) {
            match = ad_audience::normalize_email(email_field, options.skip_role_email);
            if (options.skip_role_email && !blank(email_field)) {
                const std::vector<std::string> parts = pieces(email_field, ";,", true);
                std::size_t valid = 0;
                std::vector<std::string> personal;
                for (const std::string& part : parts) {
                    const auto address = ad_audience::normalize_one_email(part);
                    if (!address) continue;
                    ++valid;
                    if (!ad_audience::is_role_email(*address) &&
                        std::find(personal.begin(), personal.end(), *address) == personal.end())
                        personal.push_back(*address);
                }
                if (valid == 0) {
                    match.reset();
                } else if (personal.empty()) {
                    match.reset();
                    if (options.require_email) {
                        drop("role_email");
                        continue;
                    }
                    new_email = std::string();
                    note("role_email_cleared");
                } else if (personal.size() < parts.size()) {
                    new_email = pytext::join(personal, "; ");
                }
            }
            // require_email drops the row when no matching address remains after the role check.
            if (options.require_email && !match) {
                drop("no_email");
                continue;
            }
        }

        // 11. Website.
        if (options.website == W_WITH && blank(row.text(Text::website))) {
            drop("no_website");
            continue;
        }
        if (options.website == W_WITHOUT && !blank(row.text(Text::website))) {
            drop("has_website");
            continue;
        }

        // 12. Previous lists.
        if (previous) {
            // A row counts as known by its place id field, a place id in its maps link, any kept
            // parsed phone, or its matching e-mail.
            bool known = false;
            const std::string place_id = pytext::strip(row.text(Text::place_id));
            if (!place_id.empty() && previous->place_ids.count(place_id)) known = true;
            if (!known) {
                const auto linked = ad_audience::detail::find_place_id(row.text(Text::google_maps_link));
                if (linked && previous->place_ids.count(*linked)) known = true;
            }
            for (const Piece& p : kept_pieces)
                if (!known && p.info && previous->contains(p.info, std::nullopt)) known = true;
            if (!known && match && previous->contains(nullptr, match)) known = true;
            if (known) {
                drop("previous");
                continue;
            }
        }

        // Notes are counted only now that the row has passed every stage.
        for (const std::string_view key : notes) result.notes.add(key);
        Row out = records[i];
        // A copy is made only when the phone or e-mail text really changes; keep stores it in the
        // result's storage.
        if ((new_phone && *new_phone != row.text(Text::phone)) || (new_email && *new_email != email_field)) {
            CompactRecord copy(row);
            if (new_phone) copy.set_text(Text::phone, *new_phone);
            if (new_email) copy.set_text(Text::email, *new_email);
            out = result.rows.keep(std::move(copy));
        }
        // Without de-duplication, passing rows go straight to the result in input order.
        if (!dedup) {
            result.rows.push_back(out);
            continue;
        }
        // begin is the current key count. business is then set to the number of place-id and
        // name-address keys that follow begin.
        Survivor survivor{out, static_cast<std::uint32_t>(keys.size()), 0};
        if (options.dedup_business) {
            const std::string place_id = pytext::strip(row.text(Text::place_id));
            if (!place_id.empty()) keys.push_back(key64(kPlaceId, place_id));
            const std::string title = folds::district_fold(row.text(Text::title));
            const std::string address = folds::district_fold(row.text(Text::address));
            // The name-address key needs both a folded title and a folded address.
            if (!title.empty() && !address.empty()) keys.push_back(key64(kNameAddress, title + "|" + address));
            survivor.business = static_cast<std::uint32_t>(keys.size()) - survivor.begin;
        }
        if (options.dedup_phone) {
            for (const Piece& p : kept_pieces) {
                // Parsed pieces give their normalized digits; unparsed ones give the digits of
                // their raw text.
                const std::string digits = p.info ? p.info->digits : digits_of(p.text);
                if (!digits.empty()) keys.push_back(key64(kPhoneDigits, digits));
            }
        }
        // Key positions are stored as 32-bit values, so the list must stay within that range.
        if (keys.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many de-duplication keys");
        survivors.push_back(std::move(survivor));
    }

    // Each survivor notes its keys in order. A key first noted by another survivor joins their
    // groups. Example: 0 has place P, 1 has phone X, 2 has P and X; 2 joins 0 through P, then 1
    // joins through X, so all three form one group with root 0.
    if (dedup) {
        const auto n = static_cast<std::uint32_t>(survivors.size());
        std::vector<std::uint32_t> parent(n);
        for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
        FlatIndex index(keys.size());
        const auto keys_of = [&](std::uint32_t i) {
            const std::size_t end = i + 1 < n ? survivors[i + 1].begin : keys.size();
            return std::span<const std::uint64_t>(keys.data() + survivors[i].begin, keys.data() + end);
        };
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto join_key = [&](std::uint64_t key) {
                const std::uint32_t owner = index.note(key, i);
                if (owner == i) return;
                std::uint32_t a = find_root(parent, owner), b = find_root(parent, i);
                if (a == b) return;
                // The smaller position always becomes the root, so every root is the lowest
                // position in its group.
                if (a > b) std::swap(a, b);
                parent[b] = a;
            };
            // Business keys first, then phone keys, as they were collected.
            for (const std::uint64_t key : keys_of(i)) join_key(key);
        }
        // Roots are positions, so the best member of each group goes into a list indexed by its root.
        constexpr std::uint32_t kNoBest = std::numeric_limits<std::uint32_t>::max();
        std::vector<std::uint32_t> best(n, kNoBest);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t& b = best[find_root(parent, i)];
            // The strict comparison keeps the earliest survivor among equal scores.
            if (b == kNoBest || row_score(*survivors[i].row) > row_score(*survivors[b].row)) b = i;
        }
        // Winners are emitted in survivor order, which keeps input order. A loser counts as
        // dup_business if any of its own business keys was noted more than once, and as dup_phone
        // otherwise. In the example above, with 2 best, 0 is dup_business and 1 is dup_phone.
        for (std::uint32_t i = 0; i < n; ++i) {
            if (best[find_root(parent, i)] == i) {
                result.rows.push_back(survivors[i].row);
                continue;
            }
            const auto own = keys_of(i).first(survivors[i].business);
            const bool business =
                std::any_of(own.begin(), own.end(), [&](std::uint64_t key) { return index.count(key) > 1; });
            result.dropped.add(business ? "dup_business" : "dup_phone");
        }
    }
    // When no row passes, last_reason is the last reason in REASONS order with a non-zero count.
    if (result.rows.empty()) {
        const auto ordered = result.ordered_dropped();
        if (!ordered.empty()) result.last_reason = ordered.back().first;
    }
    return result;
}

}  // namespace qv::custom_export
