#pragma once
// Where the messenger companion is: the bundled runtime and script, or the script with a runtime whose
// absolute path the user set. Never a program found through the search path.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::whatsapp_manager {

struct CompanionCommand {
    std::vector<std::string> argv;  // the runtime, then the script
    std::filesystem::path working_dir;
};

class CompanionNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The locator's failure text.
inline constexpr std::string_view NOT_FOUND_TEXT = "wa_sender bulunamadi. tools/node/node.exe + wa_sender/src/index.js gerekli.";
// The setting that may name a runtime of the user's own (an absolute path).
inline constexpr std::string_view NODE_PATH_SETTING = "wa_node_path";

// For each base in order: <base>/tools/node/node with <base>/wa_sender/src/index.js. Otherwise, when
// `node_path` is an absolute path to an executable file: that runtime with the first base's script.
// Throws CompanionNotFound with NOT_FOUND_TEXT.
CompanionCommand find_wa_sender(const std::vector<std::filesystem::path>& bases, std::string_view node_path);

// The program's own bases (the bundle, then the program folder; the build folder in a source tree) and
// the `wa_node_path` setting.
CompanionCommand find_wa_sender();

}  // namespace qv::whatsapp_manager
