// The test build as CTest sees it: every discovered test of a test program runs with the program's whole
// environment and time limit, and a test program run by hand carries its sanitizer options too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qv_ctest.h"

namespace {

using nlohmann::json;

// The command's standard output (and standard error with `2>&1` in it); empty when it cannot start.
std::string output_of(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 65536> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

json property(const json& test, const std::string& name) {
    for (const json& p : test.value("properties", json::array()))
        if (p.value("name", "") == name) return p.value("value", json());
    return json();
}

// The test programs by their file's path.
std::map<std::string, const QvTestProgram*> programs_by_path() {
    std::map<std::string, const QvTestProgram*> out;
    for (const QvTestProgram& program : QV_TEST_PROGRAMS) out[program.path] = &program;
    return out;
}

// "a=1:b=0" as its options.
std::map<std::string, std::string> options_of(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find(':', from), text.size());
        const std::string item = text.substr(from, end - from);
        if (const std::size_t eq = item.find('='); eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
        from = end + 1;
    }
    return out;
}

// The value an option is in force with, from a program's `help=1` listing; empty when not listed.
std::string value_in_force(const std::string& help, const std::string& option) {
    const std::size_t at = help.find("\t" + option + "\n");
    if (at == std::string::npos) return {};
    // The option's name line, then its description line, which ends in its value.
    const std::size_t line = at + option.size() + 2;
    const std::string described = help.substr(line, help.find('\n', line) - line);
    const std::string marker = "(Current Value: ";
    const std::size_t value = described.find(marker);
    const std::size_t end = described.find(')', value);
    if (value == std::string::npos || end == std::string::npos) return {};
    return described.substr(value + marker.size(), end - value - marker.size());
}

TEST(TestProperties, EveryTestOfAProgramRunsWithTheProgramsEnvironmentAndTimeLimit) {
    const std::string listing =
        output_of(quoted(QV_CTEST_COMMAND) + " --test-dir " + quoted(QV_TEST_BUILD_DIR) + " --show-only=json-v1");
    const json tests = json::parse(listing, nullptr, false).value("tests", json::array());
    ASSERT_TRUE(tests.is_array() && !tests.empty()) << listing.substr(0, 400);
    const auto programs = programs_by_path();
    std::map<std::string, bool> listed;
    std::vector<std::string> wrong;
    for (const json& test : tests) {
        const json command = test.value("command", json::array());
        if (!command.is_array() || command.empty() || !command[0].is_string()) continue;
        const auto found = programs.find(command[0].get<std::string>());
        if (found == programs.end()) continue;
        const QvTestProgram& program = *found->second;
        listed[program.name] = true;
        std::vector<std::string> env;
        for (const json& entry : property(test, "ENVIRONMENT"))
            if (entry.is_string()) env.push_back(entry.get<std::string>());
        auto has = [&env](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
        const json timeout = property(test, "TIMEOUT");
        std::string why;
        if (!has("QT_QPA_PLATFORM=offscreen")) why += " no QT_QPA_PLATFORM=offscreen;";
        if (!has(std::string("ASAN_OPTIONS=") + program.asan_options))
            why += std::string(" not ASAN_OPTIONS=") + program.asan_options + ";";
        if (!timeout.is_number() || timeout.get<double>() < QV_TEST_TIMEOUT) why += " no time limit of its program;";
        if (!why.empty()) wrong.push_back(test.value("name", "") + " (" + program.name + "):" + why);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " tests, the first: " << wrong.front();
    // None is left out of the check by a listing that misses its program.
    for (const QvTestProgram& program : QV_TEST_PROGRAMS) {
        if (!std::filesystem::exists(program.path)) continue;
        EXPECT_TRUE(listed[program.name]) << program.name << " lists no test";
    }
}

TEST(TestProperties, AProgramRunByHandCarriesItsSanitizerOptions) {
    if (!QV_SANITIZED) GTEST_SKIP() << "a build without the sanitizers";
    for (const QvTestProgram& program : QV_TEST_PROGRAMS) {
        if (!std::filesystem::exists(program.path)) continue;
        // help=1 lists every option with the value in force; no other option comes from outside.
        const std::string help = output_of("env ASAN_OPTIONS=help=1 QT_QPA_PLATFORM=offscreen " +
                                           quoted(program.path) + " --gtest_list_tests --gtest_filter=-* 2>&1");
        for (const auto& [option, value] : options_of(program.asan_options))
            EXPECT_EQ(value_in_force(help, option), value == "1" ? "true" : value == "0" ? "false" : value)
                << program.name << ": " << option;
    }
}

}  // namespace
