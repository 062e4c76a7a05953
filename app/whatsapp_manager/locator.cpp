/*
 * Finds the companion's runtime and script by looking through a list of base folders in order. A
 * base's own bundled runtime wins; otherwise a runtime path taken from settings is paired with the
 * first base holding the script. If neither works, CompanionNotFound is thrown. The overload
 * without arguments builds the base list from the program's paths and reads the setting.
 */
#include "app/whatsapp_manager/locator.h"

#include <unistd.h>

#include <algorithm>

#include "app/common/paths.h"
#include "app/db_manager/contacts.h"

namespace qv::whatsapp_manager {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    // Needs a regular file the current user may execute; a filesystem error counts as false.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

fs::path script_of(const fs::path& base) { return base / "wa_sender" / "src" / "index.js"; }

}  // namespace

CompanionCommand find_wa_sender(const std::vector<fs::path>& bases, std::string_view node_path) {
    for (const fs::path& base : bases) {
        const fs::path node = base / "tools" / "node" / "node";
        if (is_executable_file(node) && is_file(script_of(base)))
            return {{node.string(), script_of(base).string()}, base / "wa_sender"};
    }
    // The user's own runtime only by an absolute path: a bare name would be looked up along PATH.
    const fs::path runtime{std::string(node_path)};
    if (!node_path.empty() && runtime.is_absolute() && is_executable_file(runtime)) {
        for (const fs::path& base : bases)
            if (is_file(script_of(base))) return {{runtime.string(), script_of(base).string()}, base / "wa_sender"};
    }
    throw CompanionNotFound(std::string(NOT_FOUND_TEXT));
}

CompanionCommand find_wa_sender() {
    std::vector<fs::path> bases{paths::build_products_dir()};
    // The program folder is added only outside a source tree and when it differs from the bundle
    // folder, so no base is searched twice.
    if (!paths::is_source_tree() && paths::base_dir() != paths::bundle_dir()) bases.push_back(paths::base_dir());
    const std::string node_path = db_manager::get_setting(NODE_PATH_SETTING).value_or("");
    return find_wa_sender(bases, node_path);
}

}  // namespace qv::whatsapp_manager
