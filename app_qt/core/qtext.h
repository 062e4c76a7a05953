#pragma once
// Short text helpers of the widget code: the core's UTF-8 strings and JSON values as QStrings and back, and
// the text of a failure. One set for every source, so that sources compiled together never bring their own.
#include <QString>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/i18n.h"
#include "app/common/pyjson.h"
#include "app_qt/core/widgets/emoji.h"

namespace qv {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
// Reads as "translated": the argument has been through qv::tr already.
inline QString T(const std::string& text) { return QString::fromStdString(text); }
// Looks `key` up in the catalogue.
inline QString TR(std::string_view key) { return QString::fromStdString(qv::tr(key)); }
// Translated text without its emoji, for labels that carry an icon of their own.
inline QString TE(const std::string& text) { return ui_kit::strip_emoji(Q(text)); }
inline std::string S(const QString& text) { return text.toStdString(); }

inline std::vector<std::string> slist(const QStringList& items) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(items.size()));
    for (const QString& s : items) out.push_back(s.toStdString());
    return out;
}

// A JSON value as the text it stands for: a string itself, null empty, others printed.
inline std::string text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return pyjson::text_form(value);
}
// The same for member `key` of an object; empty when there is no such member.
inline std::string text_of(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key)) return {};
    return text_of(record[key]);
}

// The message of a caught failure; `fallback` when it carries none.
inline std::string what_of(const std::exception_ptr& error, const char* fallback = "unknown failure") {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return fallback;
}

// Prints the failure being handled (call inside a catch block) to stderr, after `where`.
inline void print_failure(const char* where) {
    std::fprintf(stderr, "%s: %s\n", where, what_of(std::current_exception()).c_str());
}

}  // namespace qv
