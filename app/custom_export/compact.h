#pragma once
// The custom export's working set: one compact record per business record with only the light fields the
// filters and the comparison read, its RecInfo, and the dialog's choices with their counts (Facets), all
// from one pass over the sessions. Full records are read again only while writing, by OutputRows, which
// lays the filters' and the comparison's changes over them.
#include <array>
#include <cstdint>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app/custom_export/location.h"
#include "app/export_manager/record_source.h"
#include "app/freshness/freshness.h"

namespace SQLite {
class Database;
}
namespace qv::db_manager {
class BusinessStream;
}

namespace qv::custom_export {

// The text fields of a compact record.
enum class Text : std::uint8_t { title, address, phone, email, website, place_id, google_maps_link };
inline constexpr std::size_t kTextFields = 7;

// An optional value without a flag: one value that stored data never holds (a NaN rating, the smallest
// count, id or time) stands for none. Half the size of std::optional for 8-byte values, which matters
// at hundreds of thousands of records.
template <typename T>
struct NoneMarker {
    static constexpr T none() { return std::numeric_limits<T>::min(); }
    static bool is_none(const T& v) { return v == none(); }
};
template <>
struct NoneMarker<double> {
    static constexpr double none() { return std::numeric_limits<double>::quiet_NaN(); }
    static bool is_none(double v) { return std::isnan(v); }
};
template <>
struct NoneMarker<freshness::DateTime> {
    static constexpr freshness::DateTime none() { return freshness::DateTime::min(); }
    static bool is_none(const freshness::DateTime& v) { return v == none(); }
};

template <typename T>
class Slim {
public:
    Slim() = default;
    Slim(std::nullopt_t) {}                                        // NOLINT(google-explicit-constructor)
    Slim(T value) : value_(value) {}                               // NOLINT(google-explicit-constructor)
    Slim(const std::optional<T>& value) : value_(value ? *value : NoneMarker<T>::none()) {}  // NOLINT

    bool has_value() const { return !NoneMarker<T>::is_none(value_); }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return value_; }
    T value_or(T fallback) const { return has_value() ? value_ : fallback; }
    std::optional<T> get() const { return has_value() ? std::optional<T>(value_) : std::nullopt; }

    friend bool operator==(const Slim& a, const Slim& b) { return a.get() == b.get(); }
    friend bool operator==(const Slim& a, const T& b) { return a.has_value() && a.value_ == b; }

private:
    T value_ = NoneMarker<T>::none();
};

// The light fields of a business record. The seven texts sit one after the other: in one allocation of
// their exact size for a record on its own, in the text blocks of its list for a record kept by a list;
// category texts are shared between the records of a load.
class CompactRecord {
public:
    std::int64_t id = 0;
    std::shared_ptr<const std::string> category;  // null for an empty category
    Slim<double> rating;                          // none: missing or not a number
    Slim<std::int64_t> reviews_count;             // none: missing or not a number; 0 is a number
    Slim<freshness::DateTime> latest;             // newest review date
    std::optional<std::uint64_t> bk;              // business key (every value is one)
    Slim<std::int64_t> old_id;                    // the earlier record that fills this row's blanks

    CompactRecord() = default;
    // A copy holds its texts on its own.
    CompactRecord(const CompactRecord& other);
    CompactRecord& operator=(const CompactRecord& other);
    CompactRecord(CompactRecord&&) noexcept = default;
    CompactRecord& operator=(CompactRecord&&) noexcept = default;
    ~CompactRecord() = default;

    std::string_view text(Text field) const;
    void set_text(Text field, std::string_view value);
    // All seven texts at once, in field order, with one allocation.
    void set_texts(const std::array<std::string_view, kTextFields>& values);
    std::string_view category_text() const { return category ? std::string_view(*category) : std::string_view(); }
    // Bytes of the seven texts.
    std::size_t text_bytes() const { return end_.back(); }

private:
    friend class Rows;
    const char* texts_ = nullptr;   // the texts one after the other, no terminator
    std::unique_ptr<char[]> blob_;  // where they are for a record on its own
    std::array<std::uint32_t, kTextFields> end_{};

public:
    // Here, in the slack after the offsets.
    bool noraw = false;  // the full record has no raw_data
    bool old = false;    // a row that exists only among the earlier records
};

// A record of a list: valid while the list, or another list sharing its records, lives.
using Row = const CompactRecord*;

// A list of compact records. The records a list keeps lie in large blocks, their texts in large text
// blocks: no allocation per record. A list made from another one (a copy, the funnel's result) points
// at the other's records and keeps their blocks alive, so unchanged records are shared, never copied.
// A list is not changed by two threads at once; lists sharing records may be read anywhere.
class Rows {
public:
    using value_type = Row;
    using const_iterator = std::vector<Row>::const_iterator;

    Rows();
    Rows(std::initializer_list<CompactRecord> records);
    Rows(const Rows& other);
    Rows& operator=(const Rows& other);
    Rows(Rows&& other) noexcept;
    Rows& operator=(Rows&& other) noexcept;
    ~Rows();

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    Row operator[](std::size_t i) const { return items_[i]; }
    Row front() const { return items_.front(); }
    Row back() const { return items_.back(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    void reserve(std::size_t n) { items_.reserve(n); }

    // Keeps a record with this list's records and appends it.
    void push_back(CompactRecord record) { items_.push_back(keep(std::move(record))); }
    // Keeps a record with this list's records without listing it (yet): for push_back(Row).
    Row keep(CompactRecord record);
    // Lets this list hold records of `owner` (keeps their blocks alive).
    void share(const Rows& owner);
    // Appends a record kept by this list or by a list shared before.
    void push_back(Row row) { items_.push_back(row); }
    // Leaves the first n records listed.
    void truncate(std::size_t n);
    // Unlists every record and frees the blocks nobody else holds, from the end, `pause` after every
    // `slice` records' worth of blocks.
    void clear_slowly(std::size_t slice, const std::function<void()>& pause);

    // Bytes this list holds: the list itself and the blocks of the records it keeps.
    std::size_t heap_bytes() const;

private:
    struct Store;
    Store& own();

    std::vector<Row> items_;
    std::shared_ptr<Store> own_;                          // the records this list keeps
    std::vector<std::shared_ptr<const Store>> shared_;    // other lists' records it points at
};

using Infos = std::vector<RecInfo>;
using RowList = std::shared_ptr<const Rows>;
using InfoList = std::shared_ptr<const Infos>;

// What the dialog offers, with counts.
struct Facets {
    std::int64_t total = 0;
    std::int64_t with_phone = 0;
    std::int64_t with_email = 0;
    std::vector<std::pair<std::string, std::int64_t>> categories;  // by count, then folded name; "" last
    std::vector<std::pair<std::string, std::int64_t>> countries;   // by count, then Turkish name
    std::vector<std::pair<std::string, std::int64_t>> provinces;   // plate code; by count, then folded name
    std::int64_t province_unknown = 0;
    std::int64_t country_unknown = 0;
    struct District {
        std::string key, label;
        std::int64_t count = 0;
    };
    std::unordered_map<std::string, std::vector<District>> districts;  // plate code -> by folded label
    InfoList infos;
};

using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
using CancelProbe = std::function<bool()>;

// Shares equal category texts and equal districts between the records of one load.
class CategoryPool {
public:
    std::shared_ptr<const std::string> get(std::string_view text);
    // The pool's equal district; the given one when it is the first of its kind.
    std::shared_ptr<const District> district(std::shared_ptr<const District> given);

private:
    std::unordered_map<std::string_view, std::shared_ptr<const std::string>> pool_;
    std::unordered_map<std::string, std::shared_ptr<const District>> districts_;  // "key\nlabel"
};

// The newest review date of a full record whose raw_data is given already parsed (null when it has none).
std::optional<freshness::DateTime> record_latest(const Json& record, const Json& raw);
// The compact record and RecInfo of a full record; raw_data is parsed once for all of them.
std::pair<CompactRecord, RecInfo> compact_record(const Json& record, CategoryPool* pool = nullptr);

struct Loaded {
    RowList rows;
    Facets facets;  // facets.infos aligned with rows
    std::vector<std::pair<std::int64_t, std::string>> failed;  // (session, "<kind>: <message>")
};
// Sessions in the given order, each through its own record stream. A session that fails is left out
// whole; only cancellation (ExportCancelled) ends the load early.
Loaded load_compact(const std::vector<std::int64_t>& session_ids, const Progress& progress = {},
                    const CancelProbe& cancel = {});
Facets count_facets(const Rows& rows, InfoList infos);

// Large lists given up by a closing dialog.
struct ReleaseBag {
    RowList rows;
    InfoList infos;
};
// Drops the bag's references; a list nobody else holds is freed from its end in slices of 20,000 with a
// 1 ms pause after each. A list a running write still holds lives on with it, unchanged. The lists must
// have been made as non-const vectors (as load_compact makes them). Run on a worker.
void release_lists(ReleaseBag& bag);

// The fields a merge fills, in order.
inline constexpr std::array<std::string_view, 12> FILL_FIELDS = {
    "title", "category", "address", "phone", "website", "rating", "reviews_count", "email",
    "latitude", "longitude", "google_maps_link", "place_id"};
// A newer full record with its blanks filled from an older one (raw_data taken when the newer has none).
Json fill_blanks(const Json& newer, const Json& older);
// The compact row's phone and e-mail laid over its full record.
Json overlay(const Json& full, const CompactRecord& row);

// The rows to write as full records, read from one snapshot opened for the write. Its length is the
// number of rows whose records still exist in that snapshot, so every pass yields exactly that many.
class OutputRows final : public export_manager::RecordSource {
public:
    OutputRows(RowList rows, std::vector<std::int64_t> session_ids);
    ~OutputRows() override;
    OutputRows(const OutputRows&) = delete;
    OutputRows& operator=(const OutputRows&) = delete;

    bool extended() const { return extended_; }
    void open();
    void close() noexcept;

    std::int64_t length() const override { return length_; }
    void rewind() override;
    const Json* next() override;

private:
    void fill_pending();
    void scan_existing();

    RowList rows_;
    std::vector<std::int64_t> sessions_;
    bool extended_ = false;
    std::int64_t length_ = 0;
    std::unique_ptr<db_manager::BusinessStream> stream_;
    std::unique_ptr<SQLite::Database> db_;
    std::unordered_map<std::int64_t, std::size_t> by_id_;  // current (not "old") rows by record id
    std::vector<std::size_t> old_rows_;                     // positions of "old" rows
    // Pass state.
    std::size_t met_ = 0;
    std::size_t current_count_ = 0;
    std::size_t old_pos_ = 0;
    std::vector<Json> pending_;
    std::size_t pending_pos_ = 0;
    Json current_;
};

}  // namespace qv::custom_export
