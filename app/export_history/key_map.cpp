/*
 * Implements KeyMap as keys_ and ids_ appended in first-met order, plus index_, an open-addressing
 * table of positions into them. Lookups hash the mixed key, probe linearly to the key's slot or an
 * empty one, and read the position there. The index doubles before it would become more than half
 * full, and then every position is re-placed.
 */
#include "app/export_history/key_map.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace qv::export_history {

namespace {

// Business keys are feature ids whose low bits are not evenly spread: mix before masking.
std::uint64_t mix(std::uint64_t x) {
    // Shifts and multiplies spread every input bit over the low bits that become the slot.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

}  // namespace

std::size_t KeyMap::slot_of(std::uint64_t key) const {
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = mix(key) & mask;
    while (index_[slot] != kEmpty && keys_[index_[slot]] != key) slot = (slot + 1) & mask;
    return slot;
}

std::size_t KeyMap::find(std::uint64_t key) const {
    if (index_.empty()) return kNotFound;
    const std::uint32_t pos = index_[slot_of(key)];
    return pos == kEmpty ? kNotFound : pos;
}

std::optional<KeyMap::BusinessId> KeyMap::get(std::uint64_t key) const {
    const std::size_t pos = find(key);
    if (pos == kNotFound) return std::nullopt;
    return business_id_at(pos);
}

void KeyMap::rebuild_index(std::size_t capacity) {
    index_.assign(capacity, kEmpty);
    for (std::size_t i = 0; i < keys_.size(); ++i) index_[slot_of(keys_[i])] = static_cast<std::uint32_t>(i);
}

void KeyMap::reserve(std::size_t count) {
    keys_.reserve(count);
    ids_.reserve(count);
    // For example, count 100 gives bit_ceil(200) = 256 slots and count 3 gives 16. The index never
    // shrinks here.
    const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, count * 2));
    if (wanted > index_.size()) rebuild_index(wanted);
}

void KeyMap::shrink_to_fit() {
    keys_.shrink_to_fit();
    ids_.shrink_to_fit();
}

std::size_t KeyMap::bytes_held() const {
    return keys_.capacity() * sizeof(std::uint64_t) + ids_.capacity() * sizeof(std::int64_t) +
           index_.capacity() * sizeof(std::uint32_t);
}

void KeyMap::merge(std::uint64_t key, BusinessId business_id) {
    // For example, with 8 keys in 16 slots, (8+1)*2 = 18 > 16, so the index grows to 32 before the
    // ninth key. Positions must stay below kEmpty because it marks empty slots.
    if ((keys_.size() + 1) * 2 > index_.size()) {
        if (keys_.size() >= kEmpty) throw std::length_error("KeyMap: too many keys");
        rebuild_index(std::max<std::size_t>(16, index_.size() * 2));
    }
    const std::size_t slot = slot_of(key);
    if (index_[slot] == kEmpty) {
        index_[slot] = static_cast<std::uint32_t>(keys_.size());
        keys_.push_back(key);
        ids_.push_back(business_id.value_or(kNone));
        return;
    }
    std::int64_t& stored = ids_[index_[slot]];
    // Stored none then 4 gives 4, stored 4 then 2 keeps 4, and stored 4 then none keeps 4.
    if (business_id && (stored == kNone || *business_id > stored)) stored = *business_id;
}

}  // namespace qv::export_history
