// libFuzzer target for the contact import: a workbook or a text file read and mapped as the data-set
// dialogs do (see CMakeLists.txt here for the build). The first byte picks the shape: CSV text, tab text, or
// a valid workbook whose worksheet and shared strings come from the input. Beyond memory errors it checks
// what a record may cost and hold: the named columns the row spans and the row's own values, a field
// reading its header's entry; that what is read fits the memory budget it was read against; and that a
// mapping refused for its copies names rows that its budget does take.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/common/pytext.h"
#include "app/file_importer/file_importer.h"
#include "fuzz_workbook.h"

namespace fi = qv::file_importer;

namespace {

std::string temp_folder() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/qv_import_fuzz_XXXXXX";
        return std::string(::mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return path;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    return std::fclose(f) == 0;
}


void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Every record against the table it came from.
void check_records(const fi::Table& table, const std::vector<qv::Json>& records, const qv::Json& mapping) {
    check(table.named.size() == table.headers.size());
    std::unordered_set<std::string> named_headers;
    for (std::size_t i = 0; i < table.headers.size(); ++i)
        if (table.named[i]) named_headers.insert(table.headers[i]);
    std::size_t row = 0;
    for (const qv::Json& record : records) {
        while (row < table.rows.size() && table.rows[row].empty()) ++row;
        check(row < table.rows.size());
        const fi::TableRow& source = table.rows[row++];
        const qv::Json& raw = record.at("_raw");
        check(raw.size() <= named_headers.size() + source.cells.size());
        for (auto it = raw.begin(); it != raw.end(); ++it)
            check(named_headers.count(it.key()) > 0 || !qv::pytext::strip(it.value().get_ref<const std::string&>()).empty());
        for (auto it = mapping.begin(); it != mapping.end(); ++it) {
            const std::string& value = record.at(it.key()).get_ref<const std::string&>();
            const std::string expected = it.value().is_string() && raw.contains(it.value().get<std::string>())
                                             ? qv::pytext::strip(raw.at(it.value().get<std::string>()).get<std::string>())
                                             : std::string();
            check(value == expected);
        }
    }
    check(row == table.rows.size() || std::all_of(table.rows.begin() + static_cast<std::ptrdiff_t>(row),
                                                  table.rows.end(), [](const fi::TableRow& r) { return r.empty(); }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string path;
    switch (data[0] % 3) {
        case 0:
            path = temp_folder() + "/list.csv";
            if (!write_bytes(path, body)) return 0;
            break;
        case 1:
            path = temp_folder() + "/list.txt";
            if (!write_bytes(path, body)) return 0;
            break;
        default: {
            path = temp_folder() + "/list.xlsx";
            const auto cut = body.find('\x01');
            const std::string sheet = body.substr(0, cut);
            const std::string strings = cut == std::string::npos ? "<sst/>" : body.substr(cut + 1);
            if (!qv::fuzz::write_book(path, sheet, strings)) return 0;
        }
    }
    // Small limits so that the limit paths are reached too; every other input gets a budget smaller than many
    // files, so that text files are refused for their size and for the text they hold beside their rows.
    const fi::ImportLimits limits{.workbook = {.max_member_bytes = 1 << 20,
                                               .max_cells = 2000,
                                               .max_rows = 50,
                                               .max_columns = 64,
                                               .max_text_bytes = 1 << 16,
                                               .max_shared_strings = 500},
                                  .max_bytes = (data[0] / 3) % 2 ? 1u << 20 : 1u << 12};
    fi::Table table;
    try {
        table = fi::read_file(path, limits);
    } catch (const fi::WorkbookError&) {
        return 0;
    } catch (const fi::UnreadableFileError&) {
        return 0;
    } catch (const fi::ImportTooLargeError& e) {
        check(e.max_rows() < e.rows() && !e.by_mapping());
        return 0;
    } catch (const fi::FileTooLargeError&) {
        check(body.size() > limits.max_bytes);
        return 0;
    }
    // What was read fits the budget it was read against.
    fi::detail::ImportBudget budget(table.headers, table.named, limits.max_bytes);
    for (const fi::TableRow& row : table.rows) check(budget.take(row));
    const qv::Json guessed = fi::auto_detect_mapping(table.headers);
    check_records(table, fi::apply_mapping(table, guessed), guessed);
    // Every header mapped once, the later of two equal ones included.
    qv::Json every = qv::Json::object();
    for (std::size_t i = 0; i < table.headers.size() && i < 64; ++i) every["f" + std::to_string(i)] = table.headers[i];
    check_records(table, fi::apply_mapping(table, every), every);
    // Every field reading the first header: a mapping that copies one column nine times, under a budget that
    // takes the records of no mapping but barely; a refusal names the rows that do fit.
    if (!table.headers.empty()) {
        qv::Json same = qv::Json::object();
        for (const auto& var : fi::system_vars()) same[var.key] = table.headers.front();
        const fi::ImportLimits tight{.max_bytes = budget.bytes() + budget.bytes() / 8};
        try {
            check_records(table, fi::apply_mapping(table, same, tight), same);
        } catch (const fi::ImportTooLargeError& e) {
            check(e.by_mapping() && e.max_rows() < e.rows());
            fi::Table fitting = table;
            fitting.rows.erase(std::remove_if(fitting.rows.begin(), fitting.rows.end(),
                                              [](const fi::TableRow& r) { return r.empty(); }),
                               fitting.rows.end());
            fitting.rows.resize(e.max_rows());
            check_records(fitting, fi::apply_mapping(fitting, same, tight), same);
        }
    }
    return 0;
}
