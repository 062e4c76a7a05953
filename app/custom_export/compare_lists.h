#pragma once
// What the comparison card lists as earlier sessions: every session with records, newest first, with its
// date, short name and record count, the sessions being exported left out.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::custom_export {

struct SessionChoice {
    std::int64_t id = 0;
    std::string text;
};

// The record count of every session with records, from one grouped count. Throws on a failed read.
std::unordered_map<std::int64_t, std::int64_t> session_record_counts();

// "{date}  ·  {name}  ·  {n} kayıt": DD.MM.YYYY of created_at (the raw text when shorter than ten
// characters), the name up to its first "_" ("#id" when empty), n grouped with ".".
std::string session_choice_text(const Json& session, std::int64_t count);

// The choices over `sessions` (newest first), leaving out `exclude` and the sessions without records.
std::vector<SessionChoice> session_choices(const std::vector<Json>& sessions,
                                           const std::unordered_map<std::int64_t, std::int64_t>& counts,
                                           const std::vector<std::int64_t>& exclude);

// The same over the store. Throws on a failed read.
std::vector<SessionChoice> session_choices(const std::vector<std::int64_t>& exclude);

}  // namespace qv::custom_export
