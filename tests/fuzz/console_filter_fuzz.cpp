// libFuzzer harness for the engine console filter (engine console lines and results-file log objects are
// child output). Not part of the build; from the source root, for instance:
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     tests/fuzz/console_filter_fuzz.cpp app/scraper_manager/console_filter.cpp app/common/pytext.cpp \
//     $(pkg-config --cflags --libs re2 icu-uc) -o console_filter_fuzz
//   ./console_filter_fuzz -max_total_time=300
// The first byte chooses a console line or a log object; a log object's level ends at the first line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/common/i18n.h"
#include "app/scraper_manager/console_filter.h"

// The catalogue is not loaded here: texts stay Turkish.
std::string qv::i18n::tr(std::string_view text) noexcept { return std::string(text); }

namespace {

using namespace qv::scraper_manager;

void check(const std::optional<EngineNote>& note, const std::optional<std::string>& status) {
    if (note.has_value() != status.has_value()) std::abort();
    if (!note) return;
    if (note->text != *status || note->text.empty()) std::abort();
    const bool known = note->key == "all" || note->key == "job" || note->key == "browser" || note->key == "start";
    if (!known) std::abort();
    if (ends_engine_run(*note) != (note->key == "all" || note->key == "job")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        const std::size_t cut = input.find('\n');
        const std::string_view level = cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
        const std::string_view message = cut == std::string_view::npos ? input : input.substr(cut + 1);
        check(log_line_note(level, message), log_line_status(level, message));
    } else {
        check(console_note(input), console_status(input));
        (void)is_hidden_engine_line(input);
    }
    return 0;
}
