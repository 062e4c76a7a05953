/*
 * StreamSource passes length and rewind through to the stream and keeps each streamed record in
 * current_, so next() can return its address.
 */
#include "app/export_manager/record_source.h"

#include "app/db_manager/reads.h"

namespace qv::export_manager {

std::int64_t StreamSource::length() const { return stream_.total(); }

void StreamSource::rewind() {
    current_.reset();
    stream_.rewind();
}

const Json* StreamSource::next() {
    current_ = stream_.next();
    return current_ ? &*current_ : nullptr;
}

}  // namespace qv::export_manager
