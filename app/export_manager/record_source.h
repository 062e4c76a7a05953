#pragma once
// What every export writer reads: an ordered collection of business records with a known length that can be
// passed over from the start more than once.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::db_manager {
class BusinessStream;
}

namespace qv::export_manager {

class RecordSource {
public:
    virtual ~RecordSource() = default;
    // The number of records a pass gives.
    virtual std::int64_t length() const = 0;
    // Starts a new pass from the first record.
    virtual void rewind() = 0;
    // The next record of the pass, or null at its end; valid until the next call of next() or rewind().
    virtual const Json* next() = 0;
};

// A list of records held by the caller, who keeps it alive.
class ListSource final : public RecordSource {
public:
    explicit ListSource(const std::vector<Json>& records) : records_(records) {}
    std::int64_t length() const override { return static_cast<std::int64_t>(records_.size()); }
    void rewind() override { pos_ = 0; }
    const Json* next() override { return pos_ < records_.size() ? &records_[pos_++] : nullptr; }

private:
    const std::vector<Json>& records_;
    std::size_t pos_ = 0;
};

// The store's record stream over sessions, held by the caller, who keeps it alive. Use on its thread.
class StreamSource final : public RecordSource {
public:
    explicit StreamSource(db_manager::BusinessStream& stream) : stream_(stream) {}
    std::int64_t length() const override;
    void rewind() override;
    const Json* next() override;

private:
    db_manager::BusinessStream& stream_;
    std::optional<Json> current_;
};

}  // namespace qv::export_manager
