// tools_i18n merge | audit | plain [paths...]: upkeep of the translation catalogues of the source tree.
// The tree is the one this program was built from, or QV_SOURCE_ROOT when that is set.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/i18n/catalogue_tool.h"

int main(int argc, char** argv) {
    const char* root = std::getenv("QV_SOURCE_ROOT");
    const std::vector<std::string> args(argv + 1, argv + argc);
    return qv::tools_i18n::run(args, root && *root ? root : QV_TOOL_SOURCE_ROOT, std::cout, std::cerr);
}
