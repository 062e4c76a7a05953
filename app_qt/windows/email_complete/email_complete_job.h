#pragma once
// One background completion of a stored session's missing e-mail addresses: the website e-mail finder over
// the session's records that have a website and no address, each address written to its record at once.
//
// The job's thread is the only writer of its counters; the GUI thread reads them without a lock every
// refresh. `error` is written before `done`, and is read only after `done` is seen.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/email_enricher/email_enricher.h"

namespace qv::email_complete {

// (business id, website) of a record that needs an address.
using Candidate = std::pair<std::int64_t, std::string>;
using EnrichFn = std::function<email_enricher::Found(const std::vector<email_enricher::WorkItem>&,
                                                     const email_enricher::EnrichOptions&)>;
// Writes an address text to a record; true only when a record was changed.
using WriteEmailFn = std::function<bool(std::int64_t, const std::string&)>;
using FoundFn = std::function<void(std::int64_t, const std::string&)>;

// What the job calls out to; the defaults are the finder and the store. Tests replace them.
struct JobDeps {
    EnrichFn enrich;
    WriteEmailFn write_email;
    // How the finder reaches sites (loopback for tests only).
    email_enricher::Options finder;
};

class EmailCompleteJob {
public:
    EmailCompleteJob(std::int64_t session_id, std::vector<Candidate> items, FoundFn on_found = {},
                     int max_workers = 10, email_enricher::Seconds timeout = email_enricher::kRequestTimeout,
                     JobDeps deps = {});
    // Cancels and waits for the thread: a job never outlives its owner's last reference.
    ~EmailCompleteJob();
    EmailCompleteJob(const EmailCompleteJob&) = delete;
    EmailCompleteJob& operator=(const EmailCompleteJob&) = delete;

    // Starts the thread "qv-email-complete-<session id>"; a second call does nothing.
    void start();
    // Asks the finder to stop: no new site is visited and results arriving afterwards are dropped.
    void cancel() { cancelled_.store(true); }

    std::int64_t session_id() const { return session_id_; }
    const std::vector<Candidate>& items() const { return items_; }
    std::int64_t total() const { return static_cast<std::int64_t>(items_.size()); }
    std::int64_t tried() const { return tried_.load(); }
    std::int64_t found() const { return found_.load(); }
    std::int64_t pending() const { return std::max<std::int64_t>(0, total() - tried()); }
    bool cancelled() const { return cancelled_.load(); }
    bool done() const { return done_.load(); }
    // The text of the failure that ended the job; meaningful once done().
    const std::optional<std::string>& error() const { return error_; }

private:
    void run();

    const std::int64_t session_id_;
    const std::vector<Candidate> items_;
    const FoundFn on_found_;
    const int max_workers_;
    const email_enricher::Seconds timeout_;
    JobDeps deps_;

    std::atomic<std::int64_t> tried_{0};
    std::atomic<std::int64_t> found_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
    std::optional<std::string> error_;
    std::thread thread_;
};

}  // namespace qv::email_complete
