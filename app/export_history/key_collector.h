#pragma once
// A record source that passes another one through unchanged and gathers, during its first complete pass,
// the business key of every record: what a standard export records in its history without reading the
// records a second time.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/export_history/export_history.h"
#include "app/export_history/key_map.h"
#include "app/export_manager/record_source.h"

namespace qv::export_history {

class KeyCollector final : public export_manager::RecordSource {
public:
    // The wrapped source is held by the caller, who keeps it alive.
    explicit KeyCollector(export_manager::RecordSource& source) : source_(source) {}

    std::int64_t length() const override { return source_.length(); }
    void rewind() override;
    const Json* next() override;

    // Key -> record id in first-met order; none until a pass has reached the end.
    const std::optional<std::vector<Item>>& items() const { return items_; }
    // Records without a key, and records passed, of the first complete pass (0 before it).
    std::int64_t keyless() const { return keyless_; }
    std::int64_t count() const { return count_; }

private:
    void start_pass();

    export_manager::RecordSource& source_;
    std::optional<std::vector<Item>> items_;
    std::int64_t keyless_ = 0;
    std::int64_t count_ = 0;
    // The pass being gathered.
    KeyMap seen_;
    std::vector<Item> pass_items_;
    std::int64_t pass_keyless_ = 0;
    std::int64_t pass_count_ = 0;
    bool gathering_ = true;  // a pass started from the first record and not yet ended
};

}  // namespace qv::export_history
