/*
 * Serves the C function table behind the exported entry point. Each entry checks its text
 * arguments and forwards to the process-wide AiService or ChatStore, and it hands results back as
 * malloc'd JSON texts. Every entry except history_is_temporary runs inside guarded, so an
 * exception becomes an error text in the out-parameter plus a failure value, -1 or null. configure
 * may succeed once per process. Calls before it use an AiService with an empty config, which
 * answers every request as unreachable, and a ChatStore in the default data folder.
 */
#include "tessavo/c_api.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "app/common/http.h"
#include "tessavo/ai_service.h"
#include "tessavo/chat_store.h"

namespace qv::tessavo {

namespace {

// The library's settings and chat store, fixed by configure (the defaults serve until then).
struct Library {
    std::mutex mutex;
    bool configured = false;
    std::shared_ptr<const AiService> service = std::make_shared<const AiService>(ServiceConfig{});
    std::shared_ptr<ChatStore> store = std::make_shared<ChatStore>();
};

// A function-local static, so the state is built on first use and shared by every caller in the
// process.
Library& library() {
    static Library instance;
    return instance;
}

// Copies the pointer under the lock, so a request in flight keeps its service alive even if
// configure replaces it meanwhile.
std::shared_ptr<const AiService> service() {
    std::lock_guard lock(library().mutex);
    return library().service;
}

std::shared_ptr<ChatStore> store() {
    std::lock_guard lock(library().mutex);
    return library().store;
}

// Returns a malloc'd, NUL-terminated copy, or null when allocation fails; callers release it with
// free_text.
char* copy_text(std::string_view text) {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

void set_error(char** error, std::string_view text) {
    if (error != nullptr) *error = copy_text(text);
}

std::string_view text_arg(const char* value, const char* name) {
    if (value == nullptr) throw std::invalid_argument(std::string(name) + " must be a text");
    return value;
}

// Runs `body`, turning any exception into the error out-parameter and the failure value.
template <typename Result, typename Body>
Result guarded(char** error, Result failed, Body&& body) noexcept {
    // Cleared first, so after a call the caller sees null on success and a message on failure,
    // unless copying that message could not allocate.
    if (error != nullptr) *error = nullptr;
    try {
        return body();
    } catch (const std::exception& e) {
        set_error(error, e.what());
    } catch (...) {
        set_error(error, "unknown failure");
    }
    return failed;
}

char* reply_text(const Reply& reply) {
    // An empty Reply becomes the text null, so a successful call always yields a JSON text.
    return copy_text(reply ? pyjson::dumps(*reply) : std::string("null"));
}

char* rows_text(const std::vector<Json>& rows) {
    Json list = Json::array();
    for (const Json& row : rows) list.push_back(row);
    return copy_text(pyjson::dumps(list));
}

std::string optional_text(const Json& settings, const char* key) {
    const auto it = settings.find(key);
    // Absent and JSON null both give an empty string, which selects each setting's default; any
    // non-text value throws.
    if (it == settings.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be a text");
    return it->get<std::string>();
}

int configure(const char* settings_json, char** error) {
    return guarded(error, -1, [&] {
        // Everything is parsed and checked before the lock is taken, so bad settings leave the
        // library unconfigured and configure can be called again.
        const Json settings = pyjson::loads(text_arg(settings_json, "settings"));
        if (!settings.is_object()) throw std::invalid_argument("settings must be an object");
        ServiceConfig config{.vendor_host = optional_text(settings, "vendor_host"),
                             .signing_key = optional_text(settings, "signing_key"),
                             .ca_file = optional_text(settings, "ca_file")};
        const std::string data_dir = optional_text(settings, "data_dir");

        std::lock_guard lock(library().mutex);
        // A second configure fails with -1 and an error text, and the first one's service and
        // store stay in place.
        if (library().configured) throw std::logic_error("the library is configured already");
        // Runs under the lock and only in the configure call that goes on to succeed.
        http::global_init();
        library().service = std::make_shared<const AiService>(std::move(config));
        library().store = std::make_shared<ChatStore>(ChatStore::path_in(data_dir));
        library().configured = true;
        return 0;
    });
}

char* send_message(const char* license_key, const char* machine_id, const char* message, int64_t conversation_id,
                   int32_t timeout_s, char** error) {
    return guarded(error, static_cast<char*>(nullptr), [&] {
        return reply_text(service()->send_message(text_arg(license_key, "license_key"),
                                                  text_arg(machine_id, "machine_id"), text_arg(message, "message"),
                                                  conversation_id, std::chrono::seconds(timeout_s)));
    });
}

char* analyze_business(const char* license_key, const char* machine_id, const char* business_json,
                       int32_t timeout_s, const char* analysis_mode, char** error) {
    return guarded(error, static_cast<char*>(nullptr), [&] {
        const Json business = pyjson::loads(text_arg(business_json, "business"));
        return reply_text(service()->analyze_business(text_arg(license_key, "license_key"),
                                                      text_arg(machine_id, "machine_id"), business,
                                                      std::chrono::seconds(timeout_s),
                                                      text_arg(analysis_mode, "analysis_mode")));
    });
}

int64_t create_chat(const char* title, char** error) {
    return guarded(error, int64_t{-1}, [&] { return store()->create_chat(text_arg(title, "title")); });
}

int add_message(int64_t chat_id, const char* role, const char* content, char** error) {
    return guarded(error, -1, [&] {
        store()->add_message(chat_id, text_arg(role, "role"), text_arg(content, "content"));
        return 0;
    });
}

int update_chat_meta(int64_t chat_id, const char* meta_json, char** error) {
    return guarded(error, -1, [&] {
        // The meta text is parsed into a ChatMeta first, so a member of the wrong kind throws
        // before any database work.
        store()->update_chat_meta(chat_id, chat_meta_from_json(pyjson::loads(text_arg(meta_json, "meta"))));
        return 0;
    });
}

char* list_chats(int64_t limit, char** error) {
    return guarded(error, static_cast<char*>(nullptr), [&] { return rows_text(store()->list_chats(limit)); });
}

char* get_chat_messages(int64_t chat_id, char** error) {
    return guarded(error, static_cast<char*>(nullptr),
                   [&] { return rows_text(store()->get_chat_messages(chat_id)); });
}

char* get_chat(int64_t chat_id, char** error) {
    return guarded(error, static_cast<char*>(nullptr), [&] { return reply_text(store()->get_chat(chat_id)); });
}

int delete_chat(int64_t chat_id, char** error) {
    return guarded(error, -1, [&] {
        store()->delete_chat(chat_id);
        return 0;
    });
}

int history_is_temporary() {
    // Not guarded and takes no error out-parameter; it reports whether the latest store operation
    // used the in-memory database.
    return store()->is_temporary() ? 1 : 0;
}

void free_text(char* text) {
    std::free(text);
}

// abi_version and struct_size let the caller check the layout it received before calling any
// entry.
constexpr QvTessavoApi kTable{
    .abi_version = QV_TESSAVO_ABI,
    .struct_size = sizeof(QvTessavoApi),
    .configure = configure,
    .send_message = send_message,
    .analyze_business = analyze_business,
    .create_chat = create_chat,
    .add_message = add_message,
    .update_chat_meta = update_chat_meta,
    .list_chats = list_chats,
    .get_chat_messages = get_chat_messages,
    .get_chat = get_chat,
    .delete_chat = delete_chat,
    .history_is_temporary = history_is_temporary,
    .free_text = free_text,
};

}  // namespace

// Only the exact version this library was built with is served; any other request gets null.
const QvTessavoApi* api_table(std::uint32_t abi_version) {
    return abi_version == QV_TESSAVO_ABI ? &kTable : nullptr;
}

}  // namespace qv::tessavo
