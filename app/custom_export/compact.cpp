/*
 * Loads the businesses of one or more sessions into CompactRecord rows that keep only the fields
 * the custom export filters and counts on, tallies facets over them, and later streams full
 * records back for writing. A CompactRecord packs its seven texts into one buffer with cumulative
 * end offsets; Rows stores records in fixed blocks and their texts in shared text blocks, and
 * lists share those stores by shared_ptr. load_compact reads each session through BusinessStream
 * and drops a failing session's rows. OutputRows re-reads the stream, merges earlier records by
 * old_id, overlays the compact phone and email, and yields one record at a time.
 */
#include "app/custom_export/compact.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <unordered_set>

#include "app/ad_audience/contacts.h"
#include "app/biz_key/biz_key.h"
#include "app/common/pytext.h"
#include "app/custom_export/batching.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/reads.h"
#include "app/export_manager/export_errors.h"
#include "app/export_manager/record_values.h"
#include "app/folds/folds.h"

namespace qv::custom_export {

namespace {

// Items freed per step by the slow releases, with a 1 ms pause between steps.
constexpr std::size_t kReleaseSlice = 20000;

// Index i here is the text read back by text(static_cast<Text>(i)), so this order has to match
// Text's.
constexpr std::array<std::string_view, kTextFields> kTextKeys = {"title",   "address",  "phone",           "email",
                                                                 "website", "place_id", "google_maps_link"};

// Accepts a JSON number or a string; the string is stripped and commas become dots, so "4,5" reads
// as 4.5. The whole text must parse and be finite: "4.5 stars", "", "nan", "inf" and "1,234.5"
// (which becomes "1.234.5") all give nullopt.
std::optional<double> number_of(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    std::string text = pytext::strip(value.get_ref<const std::string&>());
    std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty()) return std::nullopt;
    double out = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

// Integer JSON passes directly; otherwise the number must be whole and within 9e18, which stays
// inside the int64 range of about 9.22e18. So "12" and 12.0 give 12, while 12.5 gives nullopt.
std::optional<std::int64_t> count_of(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    const auto n = number_of(value);
    if (!n || *n != std::floor(*n) || std::fabs(*n) > 9e18) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

// Returns a static null for non-objects and absent keys, so callers can chain lookups without
// copying or checking.
const Json& member(const Json& record, std::string_view key) {
    static const Json null_value;
    if (!record.is_object()) return null_value;
    const auto it = record.find(key);
    return it == record.end() ? null_value : *it;
}

// The prefix of a failed session's message in load_compact, e.g. "DatabaseError: ..." for an
// SQLite exception.
std::string error_kind(const std::exception& e) {
    if (dynamic_cast<const SQLite::Exception*>(&e)) return "DatabaseError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
    return "Error";
}

// Acts only at positions 0, 2000, 4000 and so on; cancellation is checked before progress is
// reported, and it surfaces as ExportCancelled from inside the load loop.
void tick(std::int64_t position, std::int64_t total, const Progress& progress, const CancelProbe& cancel) {
    if (position % kTickEvery != 0) return;
    if (cancel && cancel()) throw export_manager::ExportCancelled();
    if (progress) progress(position, total);
}

// Frees a list nobody else holds from its end, slice by slice; a list that a running write still holds
// only loses this reference and lives on, unchanged, with its other holder.
template <typename T>
void release_slowly(std::shared_ptr<const std::vector<T>> list) {
    // Returns at once for a null list or one that another shared_ptr still holds; only the sole
    // holder frees items.
    if (!list || list.use_count() > 1) return;
    // Sole holder: the lists are made non-const by their loader and only shared as const.
    auto& items = const_cast<std::vector<T>&>(*list);
    while (!items.empty()) {
        // Erases the last kReleaseSlice items per round: 45,000 items shrink to 25,000, then
        // 5,000, then 0, in three rounds with a pause after each.
        const std::size_t keep = items.size() > kReleaseSlice ? items.size() - kReleaseSlice : 0;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(keep), items.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The Rows form hands the same slice and pause to clear_slowly.
void release_slowly(std::shared_ptr<const Rows> list) {
    if (!list || list.use_count() > 1) return;
    // Sole holder: the lists are made non-const by their loader and only shared as const.
    const_cast<Rows&>(*list).clear_slowly(kReleaseSlice, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

// Null and whitespace-only strings count as empty; numbers, booleans, arrays and objects never do,
// even 0 or an empty array.
bool empty_value(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return pytext::strip(value.get_ref<const std::string&>()).empty();
    return false;
}

}  // namespace

// ---- compact record ---------------------------------------------------------------------------------

CompactRecord::CompactRecord(const CompactRecord& other)
    : id(other.id),
      category(other.category),
      rating(other.rating),
      reviews_count(other.reviews_count),
      latest(other.latest),
      bk(other.bk),
      old_id(other.old_id),
      end_(other.end_),
      noraw(other.noraw),
      old(other.old) {
    // end_.back() is the total text length. The copy gets its own blob, so copying a record that
    // lives in a Rows block no longer points into that block's text storage.
    if (end_.back() > 0) {
        blob_ = std::make_unique_for_overwrite<char[]>(end_.back());
        std::memcpy(blob_.get(), other.texts_, end_.back());
        texts_ = blob_.get();
    }
}

CompactRecord& CompactRecord::operator=(const CompactRecord& other) {
    // Builds a complete copy first and then move-assigns it, so the target changes only once the
    // copy has succeeded.
    if (this != &other) *this = CompactRecord(other);
    return *this;
}

// end_[i] is the cumulative end of text i, which starts at end_[i - 1] (0 for the first). With
// ends {5, 5, 17, ...} text 1 is empty and text 2 is bytes 5 to 17.
std::string_view CompactRecord::text(Text field) const {
    const auto i = static_cast<std::size_t>(field);
    const std::uint32_t begin = i == 0 ? 0 : end_[i - 1];
    return {texts_ + begin, end_[i] - begin};
}

// Rebuilds the whole buffer: the other six texts are viewed in the current buffer, and set_texts
// copies them before that buffer is freed.
void CompactRecord::set_text(Text field, std::string_view value) {
    std::array<std::string_view, kTextFields> values;
    for (std::size_t i = 0; i < kTextFields; ++i) values[i] = text(static_cast<Text>(i));
    values[static_cast<std::size_t>(field)] = value;
    set_texts(values);
}

void CompactRecord::set_texts(const std::array<std::string_view, kTextFields>& values) {
    // A running total gives each field's end offset; a total above 4,294,967,295 bytes throws
    // length_error before the record changes.
    std::array<std::uint32_t, kTextFields> ends{};
    std::size_t size = 0;
    for (std::size_t i = 0; i < kTextFields; ++i) {
        size += values[i].size();
        if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("compact record texts too long");
        ends[i] = static_cast<std::uint32_t>(size);
    }
    std::unique_ptr<char[]> blob;
    if (size > 0) {
        blob = std::make_unique_for_overwrite<char[]>(size);
        // Each non-empty value goes to ends[i] minus its size, which is its start offset; empty
        // values skip memcpy, so a null data pointer is never passed to it.
        for (std::size_t i = 0; i < kTextFields; ++i)
            if (!values[i].empty()) std::memcpy(blob.get() + (ends[i] - values[i].size()), values[i].data(), values[i].size());
    }
    // The values may point into the old texts: they go only now.
    blob_ = std::move(blob);
    // With no text at all, blob_ and texts_ are both null and text() yields views of length 0.
    texts_ = blob_.get();
    end_ = ends;
}

// ---- lists of records -------------------------------------------------------------------------------

// Records in blocks that never move once filled, texts in large text blocks: a list of half a million
// records makes a few thousand allocations instead of a million.
struct Rows::Store {
    // Each block is reserved to this size and never grows past it, so the Row pointers add returns
    // stay valid while the store lives.
    static constexpr std::size_t kBlockRecords = 1024;
    static constexpr std::size_t kTextBlock = std::size_t{64} << 10;

    // The outer vector may reallocate, but moving the inner vectors keeps their heap buffers, so
    // record addresses survive.
    std::vector<std::vector<CompactRecord>> blocks;
    std::vector<std::unique_ptr<char[]>> text_blocks;
    std::vector<std::size_t> text_sizes;
    std::size_t text_used = 0;  // in the last text block

    Row add(CompactRecord record) {
        // The texts move into shared text storage and the record's own blob is freed, leaving
        // texts_ pointing into the store.
        if (const std::size_t size = record.end_.back(); size > 0) {
            char* at = text_room(size);
            std::memcpy(at, record.texts_, size);
            record.blob_.reset();
            record.texts_ = at;
        }
        // A new block starts once the last one has reached its reserved capacity, so push_back
        // never reallocates a filled block.
        if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
            blocks.emplace_back();
            blocks.back().reserve(kBlockRecords);
        }
        blocks.back().push_back(std::move(record));
        return &blocks.back().back();
    }

    char* text_room(std::size_t size) {
        // When the text does not fit in what is left of the last block, a new block of max(64 KiB,
        // size) starts and the old block's remainder stays unused: a 100 KiB text gets a 100 KiB
        // block, a 10 KiB text a 64 KiB one.
        if (text_blocks.empty() || text_used + size > text_sizes.back()) {
            // A text longer than a quarter block gets a block of its own size.
            const std::size_t block = std::max(kTextBlock, size);
            text_blocks.push_back(std::make_unique_for_overwrite<char[]>(block));
            text_sizes.push_back(block);
            text_used = 0;
        }
        char* at = text_blocks.back().get() + text_used;
        text_used += size;
        return at;
    }

    // An estimate from capacities: the outer vectors, each record block's capacity and the full
    // size of every text block, filled or not.
    std::size_t bytes() const {
        std::size_t n = blocks.capacity() * sizeof(blocks[0]) + text_blocks.capacity() * sizeof(text_blocks[0]) +
                        text_sizes.capacity() * sizeof(std::size_t);
        for (const auto& block : blocks) n += block.capacity() * sizeof(CompactRecord);
        for (const std::size_t size : text_sizes) n += size;
        return n;
    }
};

Rows::Rows() = default;

Rows::Rows(std::initializer_list<CompactRecord> records) {
    // items_ is reserved for all records before any is added.
    items_.reserve(records.size());
    for (const CompactRecord& record : records) push_back(record);
}

// The copy refers to the same records: it shares the source's own store and every store the source
// shares, copying no record, and owns no store until it keeps one.
Rows::Rows(const Rows& other) : items_(other.items_), shared_(other.shared_) {
    if (other.own_) shared_.push_back(other.own_);
}

Rows& Rows::operator=(const Rows& other) {
    // Same pattern as CompactRecord: build the copy, then move it in.
    if (this != &other) *this = Rows(other);
    return *this;
}

Rows::Rows(Rows&& other) noexcept = default;
Rows& Rows::operator=(Rows&& other) noexcept = default;
Rows::~Rows() = default;

Rows::Store& Rows::own() {
    // Created lazily, so lists that only refer to other lists' records never allocate a store.
    if (!own_) own_ = std::make_shared<Store>();
    return *own_;
}

// Stores the record in this list's store and returns its stable address; items_ is left unchanged.
Row Rows::keep(CompactRecord record) { return own().add(std::move(record)); }

void Rows::share(const Rows& owner) {
    // Keeps alive every store owner relies on, so Row pointers taken from owner stay valid after
    // owner is gone; duplicate stores and this list's own store are skipped.
    if (&owner == this) return;
    const auto add = [this](const std::shared_ptr<const Store>& store) {
        if (!store || store == own_) return;
        if (std::find(shared_.begin(), shared_.end(), store) == shared_.end()) shared_.push_back(store);
    };
    add(owner.own_);
    for (const auto& store : owner.shared_) add(store);
}

void Rows::truncate(std::size_t n) {
    // Drops Row entries past n; the records stay in their store, so their memory is not returned.
    if (n < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(n), items_.end());
}

void Rows::clear_slowly(std::size_t slice, const std::function<void()>& pause) {
    // Swapping with an empty vector frees the buffer of items_, which clear() would keep.
    std::vector<Row>().swap(items_);
    shared_.clear();
    std::shared_ptr<Store> store = std::move(own_);
    // If another list shares this store, giving up this reference is all; the store lives on with
    // the other holder.
    if (!store || store.use_count() > 1) return;  // another list still points at these records
    // Rounds free blocks_per_slice record blocks each, and text blocks are spread over the same
    // rounds. With slice 20000: 19 blocks per round, 500 blocks take 27 rounds, and 300 text
    // blocks go 12 per round.
    const std::size_t blocks_per_slice = std::max<std::size_t>(1, slice / Store::kBlockRecords);
    const std::size_t rounds = std::max<std::size_t>(1, (store->blocks.size() + blocks_per_slice - 1) / blocks_per_slice);
    const std::size_t texts_per_round = (store->text_blocks.size() + rounds - 1) / rounds;
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < blocks_per_slice && !store->blocks.empty(); ++k) store->blocks.pop_back();
        for (std::size_t k = 0; k < texts_per_round && !store->text_blocks.empty(); ++k) store->text_blocks.pop_back();
        if (pause) pause();
    }
    // What remains, such as the empty vectors and text_sizes, is freed here.
    store.reset();
}

std::size_t Rows::heap_bytes() const {
    // Counts items_ and this list's own store only; shared stores are not included.
    return items_.capacity() * sizeof(Row) + (own_ ? own_->bytes() : 0);
}

// Interns texts: equal categories share one string, and empty text gives null. The map key views
// the stored string, which lives as long as the map holds its shared_ptr.
std::shared_ptr<const std::string> CategoryPool::get(std::string_view text) {
    if (text.empty()) return nullptr;
    const auto it = pool_.find(text);
    if (it != pool_.end()) return it->second;
    auto shared = std::make_shared<const std::string>(text);
    pool_.emplace(std::string_view(*shared), shared);
    return shared;
}

// Districts with equal key and label share one object, the first seen; the '\n' separator keeps
// ("a", "bc") and ("ab", "c") apart.
std::shared_ptr<const District> CategoryPool::district(std::shared_ptr<const District> given) {
    if (!given) return given;
    std::string name = given->key + '\n' + given->label;
    return districts_.try_emplace(std::move(name), std::move(given)).first->second;
}

// A latest review date needs a non-null raw_data that parsed to an object; a stored string that
// fails reviews_hint gives nullopt without looking at raw, and any exception while reading dates
// also gives nullopt.
std::optional<freshness::DateTime> record_latest(const Json& record, const Json& raw) {
    const Json& stored = member(record, "raw_data");
    if (stored.is_null() || !raw.is_object()) return std::nullopt;
    if (stored.is_string() && !export_manager::reviews_hint(stored.get_ref<const std::string&>())) return std::nullopt;
    if (!stored.is_string() && !stored.is_object()) return std::nullopt;
    try {
        return freshness::latest_review_date(raw, freshness::parse_ref(member(record, "created_at")));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::pair<CompactRecord, RecInfo> compact_record(const Json& record, CategoryPool* pool) {
    CompactRecord out;
    const Json& id = member(record, "id");
    if (id.is_number_integer()) out.id = id.get<std::int64_t>();
    std::array<std::string, kTextFields> texts;
    std::array<std::string_view, kTextFields> views;
    // texts owns the strings that views points into until set_texts copies them into the record.
    for (std::size_t i = 0; i < kTextFields; ++i) views[i] = texts[i] = ad_audience::field_text(record, kTextKeys[i]);
    out.set_texts(views);
    const std::string category = ad_audience::field_text(record, "category");
    // With a pool, equal categories share one string; without one, each record gets its own copy.
    if (!category.empty()) out.category = pool ? pool->get(category) : std::make_shared<const std::string>(category);
    out.rating = number_of(member(record, "rating"));
    out.reviews_count = count_of(member(record, "reviews_count"));

    const Json& stored = member(record, "raw_data");
    // Parsing is skipped only when raw_data is null.
    out.noraw = stored.is_null();
    const Json raw = out.noraw ? Json() : ad_audience::parse_raw(stored);
    out.latest = record_latest(record, raw);
    // The key as the store derives it, with raw_data parsed only once.
    out.bk = biz_key::biz_key(member(record, "place_id"));
    // place_id comes first, then the maps link, then the parsed raw data; the first key found
    // wins.
    if (!out.bk) out.bk = biz_key::biz_key(member(record, "google_maps_link"));
    if (!out.bk && raw.is_object()) out.bk = biz_key::from_raw(raw);
    // rec_info receives null when raw did not parse to an object.
    RecInfo info = rec_info(record, raw.is_object() ? &raw : nullptr);
    if (pool) info.district = pool->district(std::move(info.district));
    return {std::move(out), std::move(info)};
}

// ---- loading ----------------------------------------------------------------------------------------

Loaded load_compact(const std::vector<std::int64_t>& session_ids, const Progress& progress, const CancelProbe& cancel) {
    // The total is used only for progress; if any count fails it drops to 0 instead of failing the
    // load.
    std::int64_t total = 0;
    try {
        for (const std::int64_t session : session_ids) total += db_manager::get_businesses_total(session);
    } catch (const std::exception&) {
        total = 0;
    }
    auto rows = std::make_shared<Rows>();
    auto infos = std::make_shared<Infos>();
    Loaded loaded;
    CategoryPool pool;
    std::int64_t position = 0;
    for (const std::int64_t session : session_ids) {
        // Where this session's rows and position start, so a failure rolls back only this session.
        const std::size_t start = rows->size();
        const std::int64_t start_position = position;
        try {
            db_manager::BusinessStream stream(std::vector<Json>{Json(session)});
            // A stream that reports errors when opened marks the session failed with its first
            // error, and the load moves on to the next session.
            if (!stream.errors().empty()) {
                loaded.failed.emplace_back(session, "DatabaseError: " + stream.errors().front().second);
                continue;
            }
            while (true) {
                // tick runs before each read, so cancellation is checked at position 0 before
                // anything is read.
                tick(position, total, progress, cancel);
                std::optional<Json> record = stream.next();
                if (!record) break;
                auto [compact, info] = compact_record(*record, &pool);
                rows->push_back(std::move(compact));
                infos->push_back(std::move(info));
                ++position;
            }
        } catch (const export_manager::ExportCancelled&) {
            // Cancellation is rethrown so it ends the whole load instead of counting as one
            // session's failure.
            throw;
        } catch (const std::exception& e) {
            // A failure mid-session drops the partly read rows and infos and resets position, so
            // Loaded holds only whole sessions.
            rows->truncate(start);
            infos->erase(infos->begin() + static_cast<std::ptrdiff_t>(start), infos->end());
            position = start_position;
            loaded.failed.emplace_back(session, error_kind(e) + ": " + e.what());
        }
    }
    // Facets are counted over the finished rows, and the infos list is handed to them.
    loaded.facets = count_facets(*rows, infos);
    loaded.rows = std::move(rows);
    return loaded;
}

Facets count_facets(const Rows& rows, InfoList infos) {
    Facets facets;
    facets.total = static_cast<std::int64_t>(rows.size());
    std::map<std::string, std::int64_t> categories, countries, provinces;
    struct DistrictCount {
        std::string label;
        std::int64_t count = 0;
    };
    std::map<std::string, std::map<std::string, DistrictCount>> districts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CompactRecord& row = *rows[i];
        // Phone and email count only when non-blank after stripping.
        if (!pytext::strip(row.text(Text::phone)).empty()) ++facets.with_phone;
        if (!pytext::strip(row.text(Text::email)).empty()) ++facets.with_email;
        // Every row counts toward a category, blank ones under "".
        ++categories[pytext::strip(row.category_text())];
        // Rows with no matching info, because there is no list or it is shorter than rows, count
        // only toward phone, email and category.
        if (!infos || i >= infos->size()) continue;
        const RecInfo& info = (*infos)[i];
        if (info.country.empty()) {
            ++facets.country_unknown;
            continue;
        }
        ++countries[info.country.str()];
        // Provinces and districts are tallied only for the country code "TR".
        if (info.country != "TR") continue;
        if (info.province.empty()) {
            ++facets.province_unknown;
            continue;
        }
        ++provinces[info.province.str()];
        if (info.district) {
            // Districts are grouped by province, then by district key; a key's label is the first
            // one seen.
            DistrictCount& d = districts[info.province.str()][info.district->key];
            if (d.count == 0) d.label = info.district->label;
            ++d.count;
        }
    }
    // Builds comparators: higher count first, ties broken by key_of applied to the names,
    // ascending.
    const auto by_count = [](auto key_of) {
        return [key_of](const auto& a, const auto& b) {
            if (a.second != b.second) return a.second > b.second;
            return key_of(a.first) < key_of(b.first);
        };
    };
    // The blank category is held out of the sort and appended last, whatever its count.
    std::optional<std::int64_t> unnamed;
    for (auto& [name, n] : categories) {
        if (name.empty()) {
            unnamed = n;
        } else {
            facets.categories.emplace_back(name, n);
        }
    }
    std::stable_sort(facets.categories.begin(), facets.categories.end(),
                     by_count([](const std::string& s) { return folds::tr_fold(s); }));
    if (unnamed) facets.categories.emplace_back("", *unnamed);
    facets.countries.assign(countries.begin(), countries.end());
    std::stable_sort(facets.countries.begin(), facets.countries.end(),
                     by_count([](const std::string& c) { return country_name(c); }));
    facets.provinces.assign(provinces.begin(), provinces.end());
    std::stable_sort(facets.provinces.begin(), facets.provinces.end(),
                     by_count([](const std::string& p) { return folds::tr_fold(province_name(p)); }));
    // Each province's districts are ordered by folded label only, not by count; stable_sort keeps
    // the map's key order for equal labels.
    for (auto& [plate, by_key] : districts) {
        std::vector<Facets::District> list;
        for (auto& [key, d] : by_key) list.push_back({key, d.label, d.count});
        std::stable_sort(list.begin(), list.end(), [](const Facets::District& a, const Facets::District& b) {
            return folds::tr_fold(a.label) < folds::tr_fold(b.label);
        });
        facets.districts.emplace(plate, std::move(list));
    }
    facets.infos = std::move(infos);
    return facets;
}

void release_lists(ReleaseBag& bag) {
    // The lists are moved out and bag is reset first, so bag stops holding them; the slow release
    // then frees a list only if no other holder remains.
    RowList rows = std::move(bag.rows);
    InfoList infos = std::move(bag.infos);
    bag = {};
    release_slowly(std::move(rows));
    release_slowly(std::move(infos));
}

// ---- merging and overlay ----------------------------------------------------------------------------

Json fill_blanks(const Json& newer, const Json& older) {
    // Copy-on-write: newer is copied only when the first field needs filling, and is returned as
    // it is when nothing does.
    std::optional<Json> copy;
    const auto target = [&]() -> Json& {
        if (!copy) copy = newer;
        return *copy;
    };
    for (const std::string_view key : FILL_FIELDS) {
        const Json& value = member(newer, key);
        const Json& earlier = member(older, key);
        // A FILL_FIELDS value that is missing, null or blank in newer takes older's non-empty
        // value.
        if (empty_value(value) && !empty_value(earlier)) target()[std::string(key)] = earlier;
    }
    // newer without a raw_data key takes older's entry as it is, even when null; newer with null
    // raw_data takes older's when that is non-null.
    if (newer.is_object() && !newer.contains("raw_data") && older.is_object() && older.contains("raw_data"))
        target()["raw_data"] = older["raw_data"];
    else if (member(newer, "raw_data").is_null() && !member(older, "raw_data").is_null())
        target()["raw_data"] = older["raw_data"];
    return copy ? std::move(*copy) : newer;
}

Json overlay(const Json& full, const CompactRecord& row) {
    // The compact phone and email win over the full record's; the record is copied only when one
    // of them differs as text.
    const std::string_view phone = row.text(Text::phone), email = row.text(Text::email);
    const bool phone_differs = ad_audience::field_text(full, "phone") != phone;
    const bool email_differs = ad_audience::field_text(full, "email") != email;
    if (!phone_differs && !email_differs) return full;
    Json copy = full;
    if (phone_differs) copy["phone"] = std::string(phone);
    if (email_differs) copy["email"] = std::string(email);
    return copy;
}

// ---- output rows ------------------------------------------------------------------------------------

OutputRows::OutputRows(RowList rows, std::vector<std::int64_t> session_ids)
    : rows_(rows ? std::move(rows) : std::make_shared<const Rows>()), sessions_(std::move(session_ids)) {
    // Rows flagged old are remembered by position and fetched by id later; the others are matched
    // against the stream by id. Any old row or old_id sets extended_, which gives the write its
    // own connection.
    for (std::size_t i = 0; i < rows_->size(); ++i) {
        const CompactRecord& row = *(*rows_)[i];
        if (row.old || row.old_id) extended_ = true;
        if (row.old) {
            old_rows_.push_back(i);
        } else {
            // emplace keeps the first position for a repeated id.
            by_id_.emplace(row.id, i);
        }
    }
    // Starts as the row count; scan_existing narrows it on open.
    length_ = static_cast<std::int64_t>(rows_->size());
}

OutputRows::~OutputRows() { close(); }

void OutputRows::open() {
    // Closing first lets a second open restart cleanly.
    close();
    std::vector<Json> ids;
    ids.reserve(sessions_.size());
    for (const std::int64_t s : sessions_) ids.emplace_back(s);
    stream_ = std::make_unique<db_manager::BusinessStream>(ids);
    // db_ exists whenever old_rows_ is non-empty, since any old row sets extended_; scan_existing
    // queries it for those rows.
    if (extended_) {
        db_ = std::make_unique<SQLite::Database>(db_manager::get_connection());
        // Fetches by id read one snapshot for the whole write, as the stream does.
        db_->exec("BEGIN");
    }
    scan_existing();
    // The scan used up the stream, so rewind restarts it before records are yielded.
    rewind();
}

void OutputRows::close() noexcept {
    if (stream_) stream_->close();
    stream_.reset();
    if (db_) {
        try {
            // close is noexcept, so a failing ROLLBACK is swallowed instead of terminating.
            db_->exec("ROLLBACK");
        } catch (...) {
        }
    }
    db_.reset();
}

// Counts, inside the write's snapshot, the rows whose records still exist.
void OutputRows::scan_existing() {
    std::int64_t present = 0;
    std::unordered_set<std::int64_t> seen;
    stream_->rewind();
    // Stops once every current id has been seen, so a long stream need not be read to its end.
    while (seen.size() < by_id_.size()) {
        std::optional<Json> record = stream_->next();
        if (!record) break;
        const Json& id = member(*record, "id");
        // seen holds each id once, even if the stream repeats it.
        if (id.is_number_integer() && by_id_.count(id.get<std::int64_t>())) seen.insert(id.get<std::int64_t>());
    }
    present = static_cast<std::int64_t>(seen.size());
    // Old rows are counted with one COUNT(*) query per chunk of up to 500 ids.
    for (std::size_t start = 0; start < old_rows_.size(); start += kFetchBatch) {
        std::string sql = "SELECT COUNT(*) FROM businesses WHERE id IN (";
        db_manager::Params params;
        for (std::size_t i = start; i < std::min(old_rows_.size(), start + kFetchBatch); ++i) {
            sql += params.empty() ? "?" : ",?";
            params.emplace_back((*rows_)[old_rows_[i]]->id);
        }
        sql += ")";
        present += db_manager::query_value(*db_, sql, params).get<std::int64_t>();
    }
    // length_ becomes the number of rows whose records are still present.
    length_ = present;
}

void OutputRows::rewind() {
    if (stream_) stream_->rewind();
    // met_ counts current rows yielded so far; the stream phase ends when it reaches
    // current_count_, the size of by_id_.
    met_ = 0;
    current_count_ = by_id_.size();
    old_pos_ = 0;
    pending_.clear();
    pending_pos_ = 0;
}

// The next batch of records to yield: up to 500 current rows filled from their earlier records, or a
// slice of "old" rows fetched by id.
void OutputRows::fill_pending() {
    pending_.clear();
    pending_pos_ = 0;
    if (!stream_) return;
    std::vector<std::pair<Json, const CompactRecord*>> pairs;
    // Without extended_ records go one at a time; with it, up to kFetchBatch at once so their
    // earlier records come in one query.
    while (met_ < current_count_ && pairs.size() < (extended_ ? kFetchBatch : 1)) {
        std::optional<Json> record = stream_->next();
        // At the end of the stream the current rows are marked done, so the old-row phase can
        // begin.
        if (!record) {
            met_ = current_count_;
            break;
        }
        const Json& id = member(*record, "id");
        // Stream records that match no row are skipped and not counted in met_.
        if (!id.is_number_integer()) continue;
        const auto it = by_id_.find(id.get<std::int64_t>());
        if (it == by_id_.end()) continue;
        ++met_;
        pairs.emplace_back(std::move(*record), (*rows_)[it->second]);
    }
    if (!pairs.empty()) {
        std::map<std::int64_t, Json> earlier;
        if (extended_) {
            std::vector<Json> ids;
            for (const auto& [full, row] : pairs)
                if (row->old_id) ids.emplace_back(*row->old_id);
            // Earlier records are fetched by old_id; a missing one leaves its record unmerged.
            if (!ids.empty()) earlier = db_manager::get_businesses_by_ids(ids, db_.get(), kFetchBatch);
        }
        for (const auto& [full, row] : pairs) {
            const auto found = row->old_id ? earlier.find(*row->old_id) : earlier.end();
            pending_.push_back(found != earlier.end() ? overlay(fill_blanks(full, found->second), *row)
                                                      : overlay(full, *row));
        }
        // Current records come first: old rows are fetched only once the stream phase is over.
        return;
    }
    // Keeps fetching past chunks whose records are all gone, so an empty chunk does not end the
    // output early; rows with no record left are skipped.
    while (old_pos_ < old_rows_.size() && pending_.empty()) {
        const std::size_t stop = std::min(old_rows_.size(), old_pos_ + kFetchBatch);
        std::vector<Json> ids;
        for (std::size_t i = old_pos_; i < stop; ++i) ids.emplace_back((*rows_)[old_rows_[i]]->id);
        const auto fetched = db_manager::get_businesses_by_ids(ids, db_.get(), kFetchBatch);
        for (std::size_t i = old_pos_; i < stop; ++i) {
            const CompactRecord& row = *(*rows_)[old_rows_[i]];
            const auto found = fetched.find(row.id);
            if (found != fetched.end()) pending_.push_back(overlay(found->second, row));
        }
        old_pos_ = stop;
    }
}

// Returns a pointer to current_, valid until the next call, or null once both phases are
// exhausted.
const Json* OutputRows::next() {
    if (pending_pos_ >= pending_.size()) fill_pending();
    if (pending_pos_ >= pending_.size()) return nullptr;
    current_ = std::move(pending_[pending_pos_++]);
    return &current_;
}

}  // namespace qv::custom_export
