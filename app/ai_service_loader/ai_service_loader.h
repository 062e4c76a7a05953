#pragma once
// The program's side of the AI service library: finds it beside the program, loads it by name at run
// time and calls it through its C function table. A missing or broken library only turns the AI
// features off: load() then returns nothing and the reason is in diag.log.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "app/platform/shared_library.h"
#include "tessavo/chat_meta.h"

struct QvTessavoApi;

namespace qv::ai_service_loader {

// Settings keys of the vendor service; the account key and the signing key may be stored protected.
inline constexpr std::string_view VENDOR_HOST_SETTING = "vendor_host";
inline constexpr std::string_view ACCOUNT_KEY_SETTING = "vendor_account_key";
inline constexpr std::string_view MACHINE_ID_SETTING = "machine_id";
inline constexpr std::string_view SIGNING_KEY_SETTING = "ai_signing_key";

// What the library is configured with once, when it is loaded.
struct Settings {
    std::string vendor_host;  // empty: every request answers as unreachable
    std::string signing_key;  // never logged
    std::string ca_file;      // trust anchors instead of the system store; empty: the system store
    std::filesystem::path data_dir;  // where ai_chats.db lives; empty: the per-user data folder
};

// What every request carries: the installation's vendor credentials.
struct Credentials {
    std::string account_key;
    std::string machine_id;
};

// Reads one setting's stored text, or nothing when it is not set.
using SettingReader = std::function<std::optional<std::string>(std::string_view key)>;

// The library settings from the settings store; the signing key is revealed from its protected form.
Settings settings_from(const SettingReader& read);
// The vendor credentials from the settings store; the account key is revealed from its protected form.
// An account key that no longer decrypts reads as empty.
Credentials credentials_from(const SettingReader& read);

// A reply of the AI service: an object, or nothing when the service sent JSON null.
using Reply = std::optional<Json>;

using tessavo::ChatMeta;

// The loaded library. Calls may come from any thread. Argument errors and chat-store failures throw
// std::runtime_error; network and service failures come back as replies.
class AiLibrary {
public:
    // Loads and configures the library; throws std::runtime_error with the reason.
    AiLibrary(const std::filesystem::path& file, const Settings& settings);

    Reply send_message(const Credentials& credentials, std::string_view message, std::int64_t conversation_id = 0,
                       int timeout_s = 25) const;
    Reply analyze_business(const Credentials& credentials, const Json& business, int timeout_s = 200,
                           std::string_view analysis_mode = "full") const;

    std::int64_t create_chat(std::string_view title = "") const;
    void add_message(std::int64_t chat_id, std::string_view role, std::string_view content) const;
    void update_chat_meta(std::int64_t chat_id, const ChatMeta& meta) const;
    std::vector<Json> list_chats(std::int64_t limit = 50) const;
    std::vector<Json> get_chat_messages(std::int64_t chat_id) const;
    std::optional<Json> get_chat(std::int64_t chat_id) const;
    void delete_chat(std::int64_t chat_id) const;
    // True when ai_chats.db could not be used and the history lives only until the program ends.
    bool history_is_temporary() const;

private:
    platform::SharedLibrary library_;
    const QvTessavoApi* api_ = nullptr;
};

// The library's file beside the program.
std::filesystem::path default_file();

// Loads the library, on the main thread during start-up. On any failure the reason goes to diag.log and
// the result is empty: the AI assistant and business analyses stay off, everything else works.
std::unique_ptr<AiLibrary> load(const Settings& settings, const std::filesystem::path& file = default_file());

}  // namespace qv::ai_service_loader
