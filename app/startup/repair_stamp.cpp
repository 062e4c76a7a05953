/*
 * Reads, judges and writes the weekly check's stamp file. Reading falls back to 0 on any problem,
 * so a missing or broken stamp always makes the check due for any later clock time. Writing
 * replaces the file in one atomic step.
 */
#include "app/startup/repair_stamp.h"

#include "app/common/clock.h"
#include "app/common/fileio.h"
#include "app/common/paths.h"

namespace qv::startup {

std::filesystem::path repair_check_path() { return paths::qv_appdata() / "repair_check.json"; }

double read_repair_ts(const std::filesystem::path& file) {
    auto text = fileio::read_file(file);
    if (!text) return 0.0;
    auto data = pyjson::try_loads(*text);
    if (!data || !data->is_object()) return 0.0;
    auto it = data->find("ts");
    if (it == data->end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

// For example, ts 1000 and now 605800 differ by exactly 604800 seconds, so the check is due.
bool repair_due(double ts, double now) { return now - ts >= REPAIR_EVERY_S; }

std::string repair_stamp_text(const Json& result, double ts, const std::string& when) {
    Json stamp = Json::object();
    stamp["ts"] = ts;
    stamp["when"] = when;
    stamp["result"] = result;
    return pyjson::dumps_indented(stamp);
}

void write_repair_stamp(const std::filesystem::path& file, const Json& result) {
    // The numeric stamp and its local-time text are both taken from the clock when the stamp is
    // written.
    fileio::atomic_write(file, repair_stamp_text(result, unix_time(), local_timestamp()));
}

Json repair_entry(const Json& ok, const std::string& msg, const std::vector<std::string>& fixed) {
    Json entry = Json::object();
    entry["ok"] = ok;
    entry["msg"] = msg;
    entry["fixed"] = fixed;
    return entry;
}

}  // namespace qv::startup
