#include "app/ad_audience/ad_audience.h"
#include "app/common/fileio.h"

namespace qv::ad_audience {

void write_csv(const AudienceResult& result, const std::filesystem::path& path) {
    fileio::atomic_write(path, csv_text(result));
}

}  // namespace qv::ad_audience
