/*
 * Loads the AI library at run time, checks its interface version and configures it once, then
 * wraps each of its C functions as an AiLibrary member. Every call goes through a Call object,
 * which lends the library an error out-parameter and turns a null text or negative status into
 * std::runtime_error carrying the library's message. Texts the library returns are owned by
 * LibraryText and handed back to its free_text. Settings and credentials come through a
 * SettingReader, with the protected keys revealed first.
 */
#include "app/ai_service_loader/ai_service_loader.h"

#include <stdexcept>
#include <utility>

#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/protect.h"
#include "tessavo/tessavo_api.h"

namespace qv::ai_service_loader {

namespace {

// Takes ownership of a text the library returned.
struct LibraryText {
    // The table whose free_text releases the text; the text must come from that same library.
    const QvTessavoApi* api;
    char* text = nullptr;
    LibraryText(const QvTessavoApi* a, char* t) : api(a), text(t) {}
    ~LibraryText() {
        if (text != nullptr) api->free_text(text);
    }
    LibraryText(const LibraryText&) = delete;
    LibraryText& operator=(const LibraryText&) = delete;
};

// Turns the library's error out-parameter into an exception.
class Call {
public:
    explicit Call(const QvTessavoApi* api) : api_(api) {}
    // The slot the library writes its error text into; the destructor frees whatever is left
    // there.
    char** error() { return &error_; }
    [[noreturn]] void fail(std::string_view what) {
        // exchange takes the error away from the Call before the throw, so the destructor does not
        // free it a second time. With no error text, the message ends in "failed".
        const LibraryText owned(api_, std::exchange(error_, nullptr));
        throw std::runtime_error(std::string(what) + ": " + (owned.text ? owned.text : "failed"));
    }
    // The returned JSON text, parsed; throws when the call failed.
    Json json(char* text, std::string_view what) {
        // For text-returning calls a null result is the failure signal.
        if (text == nullptr) fail(what);
        const LibraryText owned(api_, text);
        // owned frees the text only after loads has parsed it.
        return pyjson::loads(owned.text);
    }
    void status(std::int64_t code, std::string_view what) {
        // Below zero is failure; zero and above is a result, such as a chat id.
        if (code < 0) fail(what);
    }
    ~Call() {
        if (error_ != nullptr) api_->free_text(error_);
    }

private:
    const QvTessavoApi* api_;
    char* error_ = nullptr;
};

Reply reply_of(Json value) {
    // JSON null becomes an empty Reply; any other value is passed on unchanged.
    if (value.is_null()) return std::nullopt;
    return value;
}

std::vector<Json> rows_of(Json list) {
    std::vector<Json> rows;
    for (Json& row : list) rows.push_back(std::move(row));
    return rows;
}

std::string revealed(const SettingReader& read, std::string_view key) {
    // An unset key is revealed as if it were stored empty, and only the text of reveal's result is
    // kept.
    return protect::reveal(read(key).value_or("")).text;
}

}  // namespace

Settings settings_from(const SettingReader& read) {
    // ca_file stays empty here, so the library uses the system store.
    Settings settings;
    settings.vendor_host = read(VENDOR_HOST_SETTING).value_or("");
    settings.signing_key = revealed(read, SIGNING_KEY_SETTING);
    settings.data_dir = paths::data_dir();
    return settings;
}

Credentials credentials_from(const SettingReader& read) {
    return {revealed(read, ACCOUNT_KEY_SETTING), read(MACHINE_ID_SETTING).value_or("")};
}

AiLibrary::AiLibrary(const std::filesystem::path& file, const Settings& settings) : library_(file) {
    // The order matters: find the entry symbol, ask it for this program's interface version, and
    // check the table's version and size before using any function in it. A table shorter than the
    // known struct would leave later calls reading past its end.
    const auto init = reinterpret_cast<QvTessavoInitFn>(library_.symbol(QV_TESSAVO_ENTRY));
    if (init == nullptr) throw std::runtime_error(file.string() + " has no entry point " + QV_TESSAVO_ENTRY);
    api_ = init(QV_TESSAVO_ABI);
    if (api_ == nullptr) {
        throw std::runtime_error(file.string() + " does not serve interface version " + std::to_string(QV_TESSAVO_ABI));
    }
    if (api_->abi_version != QV_TESSAVO_ABI || api_->struct_size < sizeof(QvTessavoApi)) {
        throw std::runtime_error(file.string() + " has an interface table of another version");
    }
    Json config = Json::object();
    config["vendor_host"] = settings.vendor_host;
    config["signing_key"] = settings.signing_key;
    config["ca_file"] = settings.ca_file;
    config["data_dir"] = settings.data_dir.string();
    Call call(api_);
    // The configuration goes across as a single JSON object text; a negative status makes
    // construction throw.
    call.status(api_->configure(pyjson::dumps(config).c_str(), call.error()), "configuring the AI library");
}

Reply AiLibrary::send_message(const Credentials& credentials, std::string_view message,
                              std::int64_t conversation_id, int timeout_s) const {
    Call call(api_);
    // The temporary strings give the C function null-terminated texts and live until the call
    // returns.
    return reply_of(call.json(api_->send_message(credentials.account_key.c_str(), credentials.machine_id.c_str(),
                                                 std::string(message).c_str(), conversation_id, timeout_s,
                                                 call.error()),
                              "send_message"));
}

Reply AiLibrary::analyze_business(const Credentials& credentials, const Json& business, int timeout_s,
                                  std::string_view analysis_mode) const {
    Call call(api_);
    return reply_of(call.json(
        api_->analyze_business(credentials.account_key.c_str(), credentials.machine_id.c_str(),
                               pyjson::dumps(business).c_str(), timeout_s, std::string(analysis_mode).c_str(),
                               call.error()),
        "analyze_business"));
}

std::int64_t AiLibrary::create_chat(std::string_view title) const {
    Call call(api_);
    // The id doubles as the status: a negative id is the failure.
    const std::int64_t id = api_->create_chat(std::string(title).c_str(), call.error());
    call.status(id, "create_chat");
    return id;
}

void AiLibrary::add_message(std::int64_t chat_id, std::string_view role, std::string_view content) const {
    Call call(api_);
    call.status(api_->add_message(chat_id, std::string(role).c_str(), std::string(content).c_str(), call.error()),
                "add_message");
}

void AiLibrary::update_chat_meta(std::int64_t chat_id, const ChatMeta& meta) const {
    Call call(api_);
    const std::string changes = pyjson::dumps(tessavo::chat_meta_to_json(meta));
    call.status(api_->update_chat_meta(chat_id, changes.c_str(), call.error()), "update_chat_meta");
}

std::vector<Json> AiLibrary::list_chats(std::int64_t limit) const {
    Call call(api_);
    return rows_of(call.json(api_->list_chats(limit, call.error()), "list_chats"));
}

std::vector<Json> AiLibrary::get_chat_messages(std::int64_t chat_id) const {
    Call call(api_);
    return rows_of(call.json(api_->get_chat_messages(chat_id, call.error()), "get_chat_messages"));
}

std::optional<Json> AiLibrary::get_chat(std::int64_t chat_id) const {
    Call call(api_);
    return reply_of(call.json(api_->get_chat(chat_id, call.error()), "get_chat"));
}

void AiLibrary::delete_chat(std::int64_t chat_id) const {
    Call call(api_);
    call.status(api_->delete_chat(chat_id, call.error()), "delete_chat");
}

bool AiLibrary::history_is_temporary() const {
    // Called without a Call, since this function takes no error out-parameter.
    return api_->history_is_temporary() != 0;
}

std::filesystem::path default_file() {
    // SharedLibrary::file_name adds the platform's file naming to "tessavo".
    return paths::executable_path().parent_path() / platform::SharedLibrary::file_name("tessavo");
}

// Any std::exception from loading, symbol lookup or configuration is logged and turned into a null
// pointer; exceptions of other types pass through.
std::unique_ptr<AiLibrary> load(const Settings& settings, const std::filesystem::path& file) {
    try {
        return std::make_unique<AiLibrary>(file, settings);
    } catch (const std::exception& e) {
        logs::diag_block("AI_SERVICE", std::string("The AI features are off: ") + e.what());
    }
    return nullptr;
}

}  // namespace qv::ai_service_loader
