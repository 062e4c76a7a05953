#pragma once
// Several messenger accounts at once: one bridge manager per slot, each through its own proxy, their
// events merged into one queue tagged with the slot, and a contact list spread over the connected slots
// so that every phone sends its share in parallel.
//
// All operations are meant for one caller thread (a dialog's UI thread); the slots' threads reach the
// caller only through `event_queue`. Slots are mirrored in the `phone_slots` table.
//
// Events on `event_queue` (name, data):
//   "slot_connected"     slot index
//   "slot_disconnected"  slot index
//   "slot_qr"            [slot index, PNG bytes (Json binary)]
//   "slot_status"        [slot index, text]
//   "slot_error"         [slot index, text]; index -1 when a distributed send finds no connected slot
//   "result"             the slot's bulk "result" record plus `slot`; counts are within that slot's share
//   "done"               the "done" record of the share that finished last, plus `slot`; once per send,
//                        {sent 0, failed 0, total 0, slot -1} at once when every share is empty
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "app/whatsapp_manager/event_queue.h"
#include "app/whatsapp_manager/whatsapp_manager.h"

namespace qv::whatsapp_multi_manager {

using whatsapp_manager::Event;
using whatsapp_manager::EventQueue;
using whatsapp_manager::WAState;

enum class ShareStrategy : std::uint8_t { even, round_robin, custom };

// "round_robin" and "custom"; any other text is even.
ShareStrategy parse_share_strategy(std::string_view text);

struct DistributedSend {
    std::vector<Json> contacts;
    std::string template_text;
    double delay_base = 10;
    double delay_random = 5;
    ShareStrategy strategy = ShareStrategy::even;
    std::string attachment_path;
    std::string send_mode = "caption";
    // custom: contacts per connected slot in slot order; a negative count is 0, counts beyond the
    // connected slots are ignored. Empty: custom shares as even does.
    std::vector<int> per_slot_counts;
};

struct MultiPhoneOptions {
    // Given to every slot's bridge manager: clock of the bulk pauses, limits, companion.
    whatsapp_manager::WhatsAppManagerOptions slot;
    std::string default_country_code = "90";
    // Longest wait of a slot's dispatcher for one event; between waits it looks whether its slot went
    // idle or error.
    std::chrono::milliseconds poll{500};
    // How long a running share still waits for its "done" once its slot went idle or error; after that
    // it ends with the counts it reported. Longer than the bridge's kill delay, which ends every run.
    std::chrono::milliseconds share_grace{5'000};
};

struct ConnectResult {
    bool ok = false;
    std::string message;
    bool operator==(const ConnectResult&) const = default;
};

class MultiPhoneManager {
public:
    explicit MultiPhoneManager(MultiPhoneOptions options = {});
    // Disconnects every slot and joins every thread; the slot rows and session folders stay.
    ~MultiPhoneManager();
    MultiPhoneManager(const MultiPhoneManager&) = delete;
    MultiPhoneManager& operator=(const MultiPhoneManager&) = delete;

    EventQueue& event_queue() { return queue_; }

    // Closes every earlier slot (destroy_all), then makes `count` slots, each with its row in
    // `phone_slots` ("Telefon <n>", "disconnected") and its session folder `whatsapp_session_<n>` in the
    // per-user folder (made at the slot's first connect).
    void create_slots(int count);
    // Connects the slot through the proxy assigned to its row: (true, "Baglaniyor") once the companion
    // runs, or (false, why) with the same text as a "slot_error" event (none for an unknown slot).
    ConnectResult connect_slot(int index);
    void disconnect_slot(int index);

    int slot_count() const;
    int get_connected_count() const;
    // The slots' bridge states in slot order.
    std::vector<WAState> get_slot_states() const;

    // Spreads the contacts over the slots connected now and starts every non-empty share.
    void send_distributed(DistributedSend send);
    // Stops the bulk run of every slot; each running share then ends with its "done".
    void stop_all();
    // Closes every slot, deletes every slot row and the session folders those rows recorded.
    void destroy_all();

private:
    struct Slot;
    struct Send;
    struct Share;

    std::shared_ptr<Slot> slot_at(int index) const;
    std::vector<std::shared_ptr<Slot>> take_slots();
    void start_dispatcher(const std::shared_ptr<Slot>& slot);
    void dispatch(Slot& slot, std::stop_token stop);
    void relay(Slot& slot, const Event& event);
    void finish_share(Share& share, Json done);
    void set_row_status(int index, std::string_view status);

    MultiPhoneOptions options_;
    EventQueue queue_;
    mutable std::mutex slots_mu_;
    std::vector<std::shared_ptr<Slot>> slots_;
};

namespace detail {

// Positions of the contacts in each share, share k for the k-th connected slot.
std::vector<std::vector<std::size_t>> split_shares(std::size_t contacts, std::size_t slots, ShareStrategy strategy,
                                                   const std::vector<int>& per_slot_counts);

// Whether a recorded slot folder may be wiped: `whatsapp_session_<n>` (n from 1) right inside `base`,
// a real folder, not a symlink.
bool is_slot_session_dir(const std::filesystem::path& dir, const std::filesystem::path& base);

}  // namespace detail

}  // namespace qv::whatsapp_multi_manager
