#pragma once
// Starting the program anew as a process that outlives this one.
#include <functional>
#include <string>
#include <vector>

namespace qv::shell {

// Starts argv (argv[0] the program) detached, in the current working folder; throws std::runtime_error
// when it cannot be started.
using RestartLauncher = std::function<void(const std::vector<std::string>& argv)>;

void start_detached(const std::vector<std::string>& argv);

}  // namespace qv::shell
