/*
 * Writes an audience result as CSV: the whole text is built before any file is touched, then
 * written through the temporary path of an atomic target and committed.
 */
#include "app/ad_audience/ad_audience.h"
#include "app/export_manager/safe_write.h"

namespace qv::ad_audience {

void write_csv(const AudienceResult& result, const std::filesystem::path& path, const export_manager::FileOps& ops) {
    const std::string bytes = csv_text(result);
    export_manager::check_writable(path, ops);
    export_manager::AtomicTarget target(path, ops);
    const auto out = ops.open_output(target.temp_path());
    out->write(bytes);
    out->close();
    target.commit();
}

}  // namespace qv::ad_audience
