/*
 * Computes and stores the results table's column widths. layout_widths returns the user's widths
 * when there is one per column. Otherwise it scales the preferred widths to the viewport, keeps
 * the minimums, and trims or pads the sum to fit exactly. colw_load and colw_save read and rewrite
 * one JSON object keyed by table, each width read through to_int.
 */
#include "app_qt/windows/data_viewer/col_widths.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "app/common/fileio.h"
#include "app/common/paths.h"
#include "app/common/pyjson.h"
#include "app/common/pytext.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "app_qt/windows/data_viewer/rows.h"

namespace qv::data_viewer {

namespace {

// int(value) of one stored width: integers as they are, numbers cut, texts of digits read.
std::optional<int> to_int(const Json& value) {
    // Floats are cut toward zero, so 130.9 gives 130. A non-finite value or one outside int range
    // gives none.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(d);
    }
    if (value.is_number_integer() || value.is_boolean()) {
        const long long n = read_count(value);
        if (n > std::numeric_limits<int>::max() || n < std::numeric_limits<int>::min()) return std::nullopt;
        return static_cast<int>(n);
    }
    // The text is stripped, one leading plus is dropped, and the rest must parse completely. "
    // +120 " gives 120, while "12px" or an empty text gives none.
    if (value.is_string()) {
        std::string text = pytext::strip(value.get_ref<const std::string&>());
        if (!text.empty() && text.front() == '+') text.erase(0, 1);
        int n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

}  // namespace

// For example, a viewport of 977 px leaves avail 975 and k 0.75. The floors give 165, 97, 157,
// 105→110, 112, 60→66, 63→72, 127 and 87, a total of 993. The excess of 18 is taken from the
// address column, which has the most room (77), leaving it at 139.
std::vector<int> layout_widths(int viewport_width, const std::optional<std::vector<int>>& user) {
    if (user && user->size() == COLUMNS.size()) return *user;
    std::vector<int> widths(COLUMNS.size());
    const int avail = viewport_width - 2;
    // At or below 744 px of space, every column gets its minimum and the table scrolls sideways.
    if (avail <= minimum_total()) {
        for (std::size_t i = 0; i < COLUMNS.size(); ++i) widths[i] = COLUMNS[i].minimum;
        return widths;
    }
    const double k = static_cast<double>(avail) / preferred_total();
    for (std::size_t i = 0; i < COLUMNS.size(); ++i)
        widths[i] = std::max(COLUMNS[i].minimum, static_cast<int>(std::floor(COLUMNS[i].preferred * k)));
    int total = 0;
    for (int w : widths) total += w;
    int excess = total - avail;
    // Each step takes from the column with the most room above its minimum (the first one on
    // ties). The loop stops once the excess is gone, no column has room, or 400 steps have run.
    for (int step = 0; step < 400 && excess > 0; ++step) {
        std::size_t best = 0;
        int room = -1;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const int r = widths[i] - COLUMNS[i].minimum;
            if (r > room) {
                room = r;
                best = i;
            }
        }
        if (room <= 0) break;
        const int take = std::min(excess, room);
        widths[best] -= take;
        excess -= take;
    }
    // Pixels left spare by the floors all go to the title column.
    if (excess < 0) widths[C_TITLE] += -excess;
    return widths;
}

std::filesystem::path colw_file() { return paths::qv_appdata() / "qt_col_widths.json"; }

// The list length is not checked here; setup_header checks it against the columns.
std::optional<std::vector<int>> colw_load(std::string_view key) {
    const std::optional<std::string> text = fileio::read_file(colw_file());
    if (!text) return std::nullopt;
    const std::optional<Json> data = pyjson::try_loads(*text);
    if (!data || !data->is_object()) return std::nullopt;
    const auto it = data->find(std::string(key));
    if (it == data->end() || !it->is_array()) return std::nullopt;
    std::vector<int> out;
    out.reserve(it->size());
    // One element that to_int rejects fails the whole list instead of being skipped, so the widths
    // stay aligned with their columns.
    for (const Json& value : *it) {
        const std::optional<int> n = to_int(value);
        if (!n) return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

void colw_save(std::string_view key, const std::optional<std::vector<int>>& widths) {
    try {
        Json data = Json::object();
        // The existing object is read first so other tables' keys survive. A missing, unreadable
        // or non-object file is replaced by a fresh object.
        if (const std::optional<std::string> text = fileio::read_file(colw_file()))
            if (std::optional<Json> old = pyjson::try_loads(*text); old && old->is_object()) data = std::move(*old);
        if (widths) {
            Json list = Json::array();
            for (int w : *widths) list.push_back(w);
            data[std::string(key)] = std::move(list);
        } else {
            data.erase(std::string(key));
        }
        fileio::atomic_write(colw_file(), pyjson::dumps(data));
    } catch (const std::exception&) {
        // The widths still apply for this run; the file keeps what it had.
    }
}

}  // namespace qv::data_viewer
