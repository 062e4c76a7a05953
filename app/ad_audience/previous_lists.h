#pragma once
// Contacts of earlier uploaded lists (CSV or text, Excel workbooks, XML), so that a new list leaves them
// out. Plain and hashed files of both platforms match the same contacts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/ad_audience/contacts.h"

namespace qv::ad_audience {

struct PrevList {
    std::unordered_set<std::string> phones;     // E.164 digits without "+"
    std::unordered_set<std::string> emails;     // normalised addresses
    std::unordered_set<std::string> hashes;     // 64 lower-case hex digits
    std::unordered_set<std::string> place_ids;
    std::unordered_set<std::uint64_t> biz_keys;
    std::int64_t files = 0;                     // files read without failure
    std::int64_t values = 0;                    // values taken from them
    std::vector<std::string> errors;            // "<path>: <failure>" per file that failed

    bool contains(const PhoneInfo* phone, const std::optional<std::string>& email,
                  const std::optional<std::string>& place_id = std::nullopt,
                  std::optional<std::uint64_t> key = std::nullopt) const;
    // Adds the other list's contacts and counts.
    void merge(PrevList&& other);
};

// Reads the files in order. A file that fails adds only its error (an XML file that breaks off keeps the
// contacts before the fault); the others are still read.
PrevList read_previous_lists(const std::vector<std::filesystem::path>& paths, std::string_view region = "TR");

namespace detail {
enum Kind : unsigned { kPhone = 1, kEmail = 2, kPlace = 4, kAll = 7 };
// The kinds of a header cell, or 0 when it names no contact column.
unsigned column_kinds(std::string_view header);
// Takes one value of the given kinds into the list.
void take_value(PrevList& list, std::string_view value, unsigned kinds, std::string_view region);
// The first place ID in a text: "ChIJ" and at least ten of A-Z a-z 0-9 _ -.
std::optional<std::string> find_place_id(std::string_view text);
}  // namespace detail

}  // namespace qv::ad_audience
