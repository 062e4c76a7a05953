/*
 * Builds the placeholder list an editor shows from its recipients: keys are gathered from a sample
 * of records, renamed to contact names, labelled through the editor's VariableSet and ordered with
 * the required key first.
 */
#include "app_qt/legacy/template_variables.h"

#include <map>
#include <set>

#include "app/common/pytext.h"

namespace qv::legacy {

const std::string& contact_key(const std::string& key) {
    static const std::map<std::string, std::string> alias = {
        {"title", "firma"}, {"phone", "telefon"}, {"address", "adres"}, {"category", "kategori"},
        {"rating", "puan"}, {"reviews_count", "yorum"}, {"mail", "email"},
    };
    const auto it = alias.find(key);
    // The result may be `key` itself, so it stays valid only while the caller's string does;
    // "title" gives "firma", "name" gives "name".
    return it == alias.end() ? key : it->second;
}

QString variable_label(const std::string& key, const VariableSet& set) {
    if (set.known_label) {
        const QString known = set.known_label(key);
        if (!known.isEmpty()) return known;
    }
    // "reviews_count" becomes "reviews count" before title casing.
    std::string spaced = key;
    for (char& ch : spaced)
        if (ch == '_') ch = ' ';
    return QString::fromStdString(qv::pytext::title(spaced));
}

std::vector<TemplateVariable> collect_variables(const Json& contacts, const VariableSet& set) {
    std::vector<TemplateVariable> variables;
    if (!contacts.is_array() || contacts.empty()) {
        for (const std::string& key : set.empty_keys) variables.push_back({key, variable_label(key, set), key == set.fixed_key});
        return variables;
    }
    static const std::set<std::string> dropped = {"id", "excluded", "raw_data", "created_at", "dataset_id", "session_id"};
    std::set<std::string> keys;  // UTF-8 byte order is code-point order
    std::size_t seen = 0;
    for (const Json& contact : contacts) {
        // `seen` counts every entry, maps or not, so at most the first 20 entries are looked at.
        if (seen++ == 20) break;
        if (!contact.is_object()) continue;
        for (const auto& [key, value] : contact.items()) {
            (void)value;
            // The bookkeeping filter sees the raw key and the set the renamed one, so "phone" and
            // "telefon" yield one "telefon".
            if (!dropped.count(key)) keys.insert(contact_key(key));
        }
    }
    // Erasing the fixed key from the sorted set lists it once, first.
    if (keys.erase(set.fixed_key) > 0 || set.fixed_always)
        variables.push_back({set.fixed_key, variable_label(set.fixed_key, set), true});
    for (const std::string& key : keys) variables.push_back({key, variable_label(key, set), false});
    return variables;
}

}  // namespace qv::legacy
