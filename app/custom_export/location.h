#pragma once
// Where a business is, decided once per record when the records are loaded: its country, Turkish province
// and district, and whether it is permanently closed. The address is trusted before the phone number:
// records with a Turkish address may carry foreign numbers.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/common/pyjson.h"

namespace qv::custom_export {

// A two-letter code held in place: an ISO 3166 country code or a Turkish plate code; empty when unknown.
class Code2 {
public:
    Code2() = default;
    // A text of any other length than two gives the empty code.
    Code2(std::string_view text) {  // NOLINT(google-explicit-constructor): codes read as texts
        if (text.size() == 2) code_ = {text[0], text[1]};
    }
    Code2(const char* text) : Code2(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
    Code2(const std::string& text) : Code2(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
    bool empty() const { return code_[0] == '\0'; }
    std::string_view view() const { return {code_.data(), empty() ? 0u : 2u}; }
    operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
    std::string str() const { return std::string(view()); }
    // Against another code too, through its text.
    bool operator==(std::string_view text) const { return view() == text; }

private:
    std::array<char, 2> code_{};
};

// Where a record's country came from.
enum class CountrySource : std::uint8_t { none, field, tr_addr, addr_name, tr_addr_il, phone_intl, phone_tr };
// "field", "tr_addr", "addr_name", "tr_addr_il", "phone_intl", "phone_tr", or "" for none.
std::string_view source_name(CountrySource source);
// The source of a name above; none for any other text.
CountrySource source_of(std::string_view name);

// A district as records name it. Loading shares equal ones between records.
struct District {
    std::string key;    // "34|kadikoy"
    std::string label;  // the district name as the record writes it

    bool operator==(const District&) const = default;
};

// One per record, held in lists as long as the record lists, so kept small: the codes in place, the
// district shared.
struct RecInfo {
    Code2 country;   // ISO 3166 alpha-2, upper case; empty when unknown
    Code2 province;  // plate code ("34"), Turkish records only
    bool closed = false;
    CountrySource source = CountrySource::none;
    std::shared_ptr<const District> district;  // when province and district name are known

    RecInfo() = default;
    RecInfo(std::string_view country_code, std::string_view province_code, std::string_view key,
            std::string_view label, bool is_closed, std::string_view source_text);

    std::string_view district_key() const { return district ? std::string_view(district->key) : std::string_view(); }
    std::string_view district_label() const {
        return district ? std::string_view(district->label) : std::string_view();
    }
    bool operator==(const RecInfo& other) const;
};

// The name tables, built once (on a worker once the main window shows) and read-only after.
// Each accessor builds them on first use when nothing did before, so a reader never sees them half-built.
const std::map<std::string, std::string>& COUNTRY_NAMES();              // ISO code -> Turkish name
const std::map<std::string, std::string>& PROVINCE_NAMES();             // plate code -> province name
const std::unordered_map<std::string, std::string>& COUNTRY_INDEX();    // folded country name -> ISO code
void build_location_tables();

// The record's RecInfo; raw_data is parsed here unless its map is given.
RecInfo rec_info(const Json& record, const Json* raw = nullptr);
// (code, source) for a record whose own country is missing or malformed; ("", "") when nothing decides.
std::pair<std::string, std::string> infer_country(const Json& record, const Json& raw, const Json& complete_address);
// Plate code from the end of a Turkish address without postal code, or empty.
std::string tr_province_from_address(std::string_view address);
bool is_closed(const Json& raw);
std::string country_name(std::string_view code);
std::string province_name(std::string_view code);
// Plate code, "|", district-folded name: ("34", "Kadıköy") -> "34|kadikoy".
std::string district_key(std::string_view province_code, std::string_view district_name);

namespace detail {
// A country named in the address's last comma piece (then in the state text), longest word group first.
std::string country_from_text(std::string_view address, std::string_view state);
// The index as pass 1 (Turkish names), pass 2 (ICU's names in every language) and pass 3 (aliases) build it.
std::unordered_map<std::string, std::string> build_country_index();
}  // namespace detail

}  // namespace qv::custom_export
