/*
 * Derives what callers ask of an ApiResponse from its stored status, body and headers, recomputing
 * on each call. error() turns the body's error entry into a map. code, message, field_name,
 * meta_code and retryable read that map first and fall back to the body's top level. hget is the
 * header lookup behind retry timing, request id, replay and test mode, and operator<< prints every
 * field as JSON text.
 */
#include "client/response.h"

#include <ostream>

#include "app/common/pytext.h"
#include "client/values.h"

namespace qv::client {

std::optional<std::string> hget(const Headers& headers, std::string_view name) {
    // The exact-spelling pass runs first, so with both "Retry-After" and "retry-after" present the
    // exact one wins. Only after that are names compared in lower case, taking the first match in
    // arrival order.
    if (headers.empty()) return std::nullopt;
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    const std::string wanted = pytext::lower(name);
    for (const auto& [key, value] : headers) {
        if (pytext::lower(key) == wanted) return value;
    }
    return std::nullopt;
}

namespace {

// The first set value among the candidates, as text; "" when none is set.
std::string first_text(std::initializer_list<const Json*> candidates) {
    for (const Json* value : candidates) {
        if (is_set(value)) return text_of(*value);
    }
    return {};
}

}  // namespace

bool ApiResponse::ok() const {
    // A 2xx status is required, and a body "ok": false overrides it. An ok that is absent or not a
    // boolean leaves the answer true: 200 with {"ok": false} is not ok, 204 with {} is.
    if (status < 200 || status > 299) return false;
    const Json* flag = find(body, "ok");
    return !(flag && flag->is_boolean() && !flag->get<bool>());
}

Json ApiResponse::error() const {
    const Json* entry = find(body, "error");
    if (entry && entry->is_object()) return *entry;
    // A text error becomes {code: the text, message: the body's message}, with the text itself as
    // the message when there is none. Any other kind yields an empty map.
    if (entry && entry->is_string()) {
        const Json* message = find(body, "message");
        return Json{{"code", *entry}, {"message", message ? *message : *entry}};
    }
    return Json::object();
}

std::string ApiResponse::code() const {
    const Json err = error();
    return first_text({find(err, "code"), find(body, "code")});
}

std::string ApiResponse::message() const {
    const Json err = error();
    std::string text = first_text({find(err, "message"), find(body, "message")});
    // With no message in either place, network_error is returned instead.
    return text.empty() ? network_error : text;
}

std::string ApiResponse::field_name() const {
    const Json err = error();
    return first_text({find(err, "field")});
}

std::optional<std::int64_t> ApiResponse::meta_code() const {
    const Json err = error();
    const Json* value = find(err, "meta_code");
    if (!value) value = find(body, "meta_code");
    // Presence decides the source: a meta_code key inside error, even a null one, hides the body's
    // own. Null, empty text, arrays and maps read as nothing; anything else is left to to_int.
    if (!value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty())) {
        return std::nullopt;
    }
    if (value->is_array() || value->is_object()) return std::nullopt;
    return to_int(*value);
}

std::optional<bool> ApiResponse::retryable() const {
    const Json err = error();
    const Json* value = find(err, "retryable");
    if (!value) value = find(body, "retryable");
    if (value && value->is_boolean()) return value->get<bool>();
    return std::nullopt;
}

std::optional<double> ApiResponse::retry_after() const {
    const std::optional<std::string> header = hget(headers, "Retry-After");
    const Json err = error();
    const Json header_value = header ? Json(*header) : Json();
    // The Retry-After header comes before the error's and then the body's retry_after. A candidate
    // that is empty or unreadable as a number is skipped rather than ending the search. Negative
    // values clamp to 0, so -5 gives 0.0.
    const Json* candidates[] = {header ? &header_value : nullptr, find(err, "retry_after"),
                                find(body, "retry_after")};
    for (const Json* value : candidates) {
        if (!value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty())) {
            continue;
        }
        std::optional<double> seconds = to_float(*value);
        if (!seconds) continue;
        return *seconds > 0 ? *seconds : 0.0;  // NaN is not > 0
    }
    return std::nullopt;
}

std::string ApiResponse::request_id() const { return hget(headers, "X-Request-Id").value_or(""); }

// The header is compared ignoring case, so "True" counts; an absent header reads as false.
bool ApiResponse::replay() const { return pytext::lower(hget(headers, "Idempotent-Replay").value_or("")) == "true"; }

bool ApiResponse::test_mode() const {
    // The header must be exactly "1"; otherwise the body's mode must be the text "test".
    if (hget(headers, "X-Test-Mode").value_or("") == "1") return true;
    const Json* mode = find(body, "mode");
    return mode && mode->is_string() && mode->get_ref<const std::string&>() == "test";
}

std::string ApiResponse::describe() const {
    // With no reply only the network error is shown. Otherwise empty pieces are skipped and a
    // meta_code of 0 is left out: 400 with {"error": {"code": "bad", "message": "m", "field":
    // "to"}} gives "HTTP 400 · bad · m · field=to".
    if (status == 0) return "network: " + network_error;
    std::string out = "HTTP " + std::to_string(status);
    auto add = [&out](const std::string& piece) {
        if (!piece.empty()) out += " \u00b7 " + piece;
    };
    add(code());
    add(message());
    if (std::string field = field_name(); !field.empty()) add("field=" + field);
    if (auto meta = meta_code(); meta && *meta != 0) add("meta_code=" + std::to_string(*meta));
    return out;
}

std::ostream& operator<<(std::ostream& out, const ApiResponse& r) {
    out << "ApiResponse(status=" << r.status << ", body=" << pyjson::dumps(r.body) << ", headers={";
    const char* sep = "";
    for (const auto& [key, value] : r.headers) {
        out << sep << pyjson::dumps(Json(key)) << ": " << pyjson::dumps(Json(value));
        sep = ", ";
    }
    return out << "}, method=" << pyjson::dumps(Json(r.method)) << ", path=" << pyjson::dumps(Json(r.path))
               << ", network_error=" << pyjson::dumps(Json(r.network_error))
               << ", network_kind=" << pyjson::dumps(Json(r.network_kind)) << ")";
}

}  // namespace qv::client
