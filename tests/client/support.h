/*
 * Builders for the client tests: json() parses literal text, reply() makes a POST /messages
 * response with a given status, body and headers, and network_failure() makes a status-0 one
 * carrying an error kind and text.
 */
#pragma once
// Small builders for the client tests.
#include <string>

#include "client/response.h"

namespace qv::client::test {

inline Json json(const char* text) { return Json::parse(text); }

inline ApiResponse reply(int status, const char* body = "{}", Headers headers = {}) {
    return ApiResponse{.status = status, .body = json(body), .headers = std::move(headers), .method = "POST",
                       .path = "/messages"};
}

inline ApiResponse network_failure(std::string kind, std::string text = "connection refused") {
    return ApiResponse{.status = 0, .method = "POST", .path = "/messages", .network_error = std::move(text),
                       .network_kind = std::move(kind)};
}

}  // namespace qv::client::test
