#pragma once
// Imported contact lists (imported_datasets, imported_contacts) and the settings store (app_settings).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::db_manager {

// The nine contact fields, in column order.
inline constexpr std::string_view CONTACT_FIELDS[] = {"telefon", "firma", "isim",     "adres", "website",
                                                      "kategori", "puan", "yorum", "email"};

// Stores a list with `mapping` (contact field -> file column) as JSON; returns the new id.
std::int64_t create_imported_dataset(std::string_view name, std::string_view source_file, const Json& mapping,
                                     std::int64_t row_count);
// Stores all contacts or, on a failure, none. A field missing from a contact is stored as ""; raw_data
// is the JSON of its "_raw" map ({} when missing).
void insert_imported_contacts(std::int64_t dataset_id, const std::vector<Json>& contacts);
// The list's contacts by ascending id, without the excluded ones unless `include_excluded`.
std::vector<Json> get_imported_contacts(std::int64_t dataset_id, bool include_excluded = true);
// All of the list's contacts by ascending id, excluded ones included, without raw_data.
std::vector<Json> get_imported_recipients(std::int64_t dataset_id);
// Every list, newest import first.
std::vector<Json> get_all_imported_datasets();
void delete_imported_dataset(std::int64_t dataset_id);
void toggle_contact_excluded(std::int64_t contact_id, bool excluded);
// Contacts not excluded whose telefon is neither NULL nor "".
std::int64_t get_imported_phone_count(std::int64_t dataset_id);

// The stored value of `key`; `default_` when the key has no row or on any failure (never throws).
// A key stored with a NULL value gives nullopt.
std::optional<std::string> get_setting(std::string_view key,
                                       std::optional<std::string> default_ = std::string()) noexcept;
// Stores the text form of `value` (5 -> "5", true -> "True"); false on any failure (never throws).
bool set_setting(std::string_view key, const Json& value) noexcept;

}  // namespace qv::db_manager
