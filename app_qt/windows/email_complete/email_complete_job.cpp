/*
 * Runs the e-mail finder for one session on a thread of its own. The constructor fills any empty
 * dependency with the finder or the store's write. start() launches run() once, and run() passes
 * the candidates to the finder with callbacks that count tries, store each address, and count an
 * address as found only when the store changed a row. The destructor cancels and then joins the
 * thread before the members are destroyed.
 */
#include "app_qt/windows/email_complete/email_complete_job.h"

#include <cstdio>
#include <exception>

#include "app/common/threads.h"
#include "app/db_manager/businesses.h"

namespace qv::email_complete {

namespace {

// Empty members are replaced here, so run() can call deps_.enrich and deps_.write_email without
// checking them first.
JobDeps with_defaults(JobDeps deps) {
    if (!deps.enrich)
        deps.enrich = [](const std::vector<email_enricher::WorkItem>& items,
                         const email_enricher::EnrichOptions& options) { return email_enricher::enrich(items, options); };
    if (!deps.write_email)
        deps.write_email = [](std::int64_t id, const std::string& email) {
            return db_manager::update_business_email(id, Json(email));
        };
    return deps;
}

}  // namespace

EmailCompleteJob::EmailCompleteJob(std::int64_t session_id, std::vector<Candidate> items, FoundFn on_found,
                                   int max_workers, email_enricher::Seconds timeout, JobDeps deps)
    : session_id_(session_id),
      items_(std::move(items)),
      on_found_(std::move(on_found)),
      max_workers_(max_workers),
      timeout_(timeout),
      deps_(with_defaults(std::move(deps))) {}

EmailCompleteJob::~EmailCompleteJob() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

void EmailCompleteJob::start() {
    // A joinable thread or a finished run both block a restart, so one job object runs at most
    // once.
    if (thread_.joinable() || done_.load()) return;
    thread_ = spawn_thread("qv-email-complete-" + std::to_string(session_id_), [this] { run(); });
}

void EmailCompleteJob::run() {
    std::vector<email_enricher::WorkItem> work;
    work.reserve(items_.size());
    for (const auto& [id, website] : items_) work.push_back({id, website});

    email_enricher::EnrichOptions options;
    options.max_workers = max_workers_;
    options.timeout = timeout_;
    options.options = deps_.finder;
    // The finder polls this flag; cancel() on the GUI thread sets it without a lock.
    options.should_stop = [this] { return cancelled_.load(); };
    options.on_tried = [this](std::int64_t) { tried_.fetch_add(1); };
    options.on_one = [this](std::int64_t id, const std::string& email) {
        try {
            // A record deleted meanwhile changes no row: nothing was stored, so nothing is counted.
            if (!deps_.write_email(id, email)) return;
            found_.fetch_add(1);
            if (on_found_) on_found_(id, email);
        } catch (...) {
            std::fprintf(stderr, "E-mail completion: address of record %lld not stored: %s\n",
                         static_cast<long long>(id), describe_exception(std::current_exception()).c_str());
        }
    };
    // error_ is assigned on both failure paths before done_ is stored, which is what lets readers
    // trust error() once done() is true.
    try {
        deps_.enrich(work, options);
    } catch (const std::exception& e) {
        error_ = e.what();
        std::fprintf(stderr, "E-mail completion of session %lld failed: %s\n", static_cast<long long>(session_id_),
                     describe_exception(std::current_exception()).c_str());
    } catch (...) {
        error_ = describe_exception(std::current_exception());
        std::fprintf(stderr, "E-mail completion of session %lld failed: %s\n", static_cast<long long>(session_id_),
                     error_->c_str());
    }
    done_.store(true);
}

}  // namespace qv::email_complete
