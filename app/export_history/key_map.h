#pragma once
// A map from business key to business id that keeps the order in which keys were first met, held
// compactly: two parallel vectors and an open-addressing index of positions. A comparison against
// millions of earlier keys must not cost a node per key.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::export_history {

class KeyMap {
public:
    using BusinessId = std::optional<std::int64_t>;

    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }

    // Position i in first-met order.
    std::uint64_t key_at(std::size_t i) const { return keys_[i]; }
    BusinessId business_id_at(std::size_t i) const {
        return ids_[i] == kNone ? BusinessId() : BusinessId(ids_[i]);
    }

    bool contains(std::uint64_t key) const { return find(key) != kNotFound; }
    // The business id stored for `key`: none when the key is absent, an empty optional inside when it is
    // present without an id.
    std::optional<BusinessId> get(std::uint64_t key) const;

    // Adds a key not yet present; otherwise keeps the largest business id seen, a NULL never replacing
    // an id (the newest record of a business wins).
    void merge(std::uint64_t key, BusinessId business_id);

    void reserve(std::size_t count);
    // Gives back the slack of the growth steps once the map is complete.
    void shrink_to_fit();
    // Bytes held by the map's storage (for measuring).
    std::size_t bytes_held() const;

private:
    static constexpr std::int64_t kNone = INT64_MIN;  // business ids are positive row ids
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    static constexpr std::size_t kNotFound = SIZE_MAX;

    std::size_t find(std::uint64_t key) const;
    std::size_t slot_of(std::uint64_t key) const;
    void rebuild_index(std::size_t capacity);

    std::vector<std::uint64_t> keys_;
    std::vector<std::int64_t> ids_;
    std::vector<std::uint32_t> index_;  // position in keys_, or kEmpty; size a power of two, at most half full
};

}  // namespace qv::export_history
