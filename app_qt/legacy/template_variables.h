#pragma once
// The placeholder chips of the earlier-generation editors: which keys a recipient list offers, with their
// labels. Each editor names its own required key and labels.
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::legacy {

struct TemplateVariable {
    std::string key;
    QString label;
    bool fixed = false;
};

struct VariableSet {
    std::string fixed_key;                 // the required key, shown first and marked
    bool fixed_always = false;             // listed even when no recipient has it
    std::vector<std::string> empty_keys;   // the list for no recipients, fixed key first
    // The label of a known key, or an empty text; unknown keys get their title-cased name.
    std::function<QString(const std::string&)> known_label;
};

// Keys of the first 20 recipients that are maps: bookkeeping keys dropped, business-record keys turned
// into their contact names, each once; the fixed key first, the others in code-point order.
std::vector<TemplateVariable> collect_variables(const Json& contacts, const VariableSet& set);

// The label of `key` under `set`: its known label, else the key with "_" as blanks in title case.
QString variable_label(const std::string& key, const VariableSet& set);

// From a business-record key to the contact key standing for it (itself when none).
const std::string& contact_key(const std::string& key);

}  // namespace qv::legacy
