#pragma once
// The campaign code's hold on the gateway client: the loaded library's function table and the one shared
// client it made. Everything the campaigns ask of the client goes through these two, so the program needs
// nothing of the library at link time (client/loader.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/pyjson.h"
#include "client/table.h"

namespace qv::whatsapp_api::engine {

using client::ApiResponse;

struct Gateway {
    const client::Table* table = nullptr;  // of a library that outlives every copy of this handle
    std::shared_ptr<client::QVApi> api;    // shared by the tab, the engine and the poller

    const client::Table& t() const { return *table; }
    bool ok(const ApiResponse& response) const { return table->ok(response); }
    std::string describe(const ApiResponse& response) const { return table->describe(response); }
};

// The receiver of engine and poller events: (event name, data map). Called on the worker's thread.
using EventCallback = std::function<void(std::string_view event, const Json& data)>;

namespace detail {
// One log line of the campaign engine and the poller ("qv.wa.engine: <line>" on standard error). Lines
// name campaigns and rows, never a key or a request header.
void log(std::string_view line) noexcept;
}  // namespace detail

}  // namespace qv::whatsapp_api::engine
