/*
 * Passes an export's records through unchanged while collecting, on the first pass that runs to
 * the end, each distinct business key with the record's integer "id". Counts are kept per pass and
 * published only when next() returns null. rewind() discards an unfinished pass, and once a pass
 * has completed, later passes no longer gather.
 */
#include "app/export_history/key_collector.h"

#include "app/biz_key/biz_key.h"

namespace qv::export_history {

void KeyCollector::start_pass() {
    seen_ = KeyMap();
    pass_items_.clear();
    pass_keyless_ = 0;
    pass_count_ = 0;
    // Gathering happens only until some pass completes, so later passes just forward records.
    gathering_ = !items_.has_value();
}

void KeyCollector::rewind() {
    source_.rewind();
    start_pass();
}

const Json* KeyCollector::next() {
    const Json* record = source_.next();
    if (!gathering_) return record;
    if (!record) {
        // Only a pass that reached the end counts; one that stopped early is dropped at the next rewind.
        items_ = std::move(pass_items_);
        keyless_ = pass_keyless_;
        count_ = pass_count_;
        gathering_ = false;
        seen_ = KeyMap();
        pass_items_ = {};
        return nullptr;
    }
    ++pass_count_;
    const biz_key::Key key = biz_key::of_record(*record);
    if (!key) {
        ++pass_keyless_;
    } else if (!seen_.contains(*key)) {
        seen_.merge(*key, std::nullopt);
        std::optional<std::int64_t> id;
        if (record->is_object()) {
            const auto found = record->find("id");
            if (found != record->end() && found->is_number_integer()) id = found->get<std::int64_t>();
        }
        pass_items_.emplace_back(*key, id);
    }
    return record;
}

}  // namespace qv::export_history
