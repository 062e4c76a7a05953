/*
 * A test double for the web-view host that records the window options and bridge from create(),
 * every script run, and whether loading ended or the window closed, all behind one mutex. run()
 * blocks its caller on a condition variable until close() is called from another thread, after
 * first calling on_run so a test can drive the page while the process waits. run_script and close
 * wake waiters, so wait_scripts lets a test block until the process has sent a given number of
 * scripts. BorrowedHost forwards each of its five overrides to a fake the test still owns, so the
 * process can destroy its host and leave the fake alive.
 */
#pragma once
// A web-view host for tests: records what the process asks of the window and answers scripts from a
// script of its own.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/komuta_merkezi/webview_host.h"

namespace qv::fakes {

class FakeWebViewHost final : public komuta_merkezi::WebViewHost {
public:
    using WindowOptions = komuta_merkezi::WindowOptions;
    using Bridge = komuta_merkezi::Bridge;

    void create(const WindowOptions& options, Bridge bridge) override {
        const std::lock_guard lock(mu_);
        options_ = options;
        bridge_ = std::move(bridge);
        created_ = true;
    }
    void run() override {
        // The failure is thrown before on_run and before waiting, so a test can make the start
        // fail without any window loop.
        if (run_failure) throw komuta_merkezi::WebViewStartError(run_failure);
        // on_run runs without the lock, because it may call page_calls or close, and both take mu_
        // themselves.
        if (on_run) on_run(*this);
        std::unique_lock lock(mu_);
        // closed_ is never reset, so a close() that comes before run() makes run() return at once
        // instead of hanging.
        cv_.wait(lock, [this] { return closed_; });
    }
    std::string run_script(const std::string& script, std::chrono::milliseconds) override {
        std::function<std::string(int)> answer;
        int n = 0;
        {
            const std::lock_guard lock(mu_);
            scripts_.push_back(script);
            n = static_cast<int>(scripts_.size());
            answer = answer_script;
        }
        // This wakes wait_scripts, which checks the script count again.
        cv_.notify_all();
        return answer ? answer(n) : "true";
    }
    void close() override {
        const std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }

    void end_loading() override {
        const std::lock_guard lock(mu_);
        loading_ended_ = true;
    }
    bool loading_ended() const {
        const std::lock_guard lock(mu_);
        return loading_ended_;
    }

    // The page calls the bridge (as from the GUI thread).
    void page_calls(const std::string& method, const std::string& argument = {}) {
        // The bridge is copied under the lock and called without it, so a handler that calls
        // run_script does not deadlock on mu_; before create() the call is empty and nothing
        // happens.
        Bridge bridge;
        {
            const std::lock_guard lock(mu_);
            bridge = bridge_;
        }
        if (bridge.call) bridge.call(method, argument);
    }
    // Waits until at least `n` scripts arrived; false after `bound`.
    bool wait_scripts(int n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        // The predicate is checked before the first wait, so scripts that already arrived return
        // true at once; the result is false only if fewer than n scripts are there when the bound
        // ends.
        return cv_.wait_for(lock, bound, [&] { return static_cast<int>(scripts_.size()) >= n; });
    }
    std::vector<std::string> scripts() const {
        const std::lock_guard lock(mu_);
        return scripts_;
    }
    WindowOptions options() const {
        const std::lock_guard lock(mu_);
        return options_;
    }
    bool created() const {
        const std::lock_guard lock(mu_);
        return created_;
    }
    std::vector<std::string> bridge_methods() const {
        const std::lock_guard lock(mu_);
        return bridge_.methods;
    }

    // These public hooks are not guarded by mu_, so they are set before run() starts.
    const char* run_failure = nullptr;
    std::function<void(FakeWebViewHost&)> on_run;
    std::function<std::string(int n)> answer_script;  // the n-th script's JSON result (1-based); unset: "true"

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    WindowOptions options_;
    Bridge bridge_;
    bool created_ = false;
    bool closed_ = false;
    bool loading_ended_ = false;
    std::vector<std::string> scripts_;
};

// A host that forwards to a fake the test keeps (the process owns and destroys its host).
class BorrowedHost final : public komuta_merkezi::WebViewHost {
public:
    // This holds only a reference, so the fake must outlive this host.
    explicit BorrowedHost(FakeWebViewHost& fake) : fake_(fake) {}
    void create(const komuta_merkezi::WindowOptions& options, komuta_merkezi::Bridge bridge) override {
        fake_.create(options, std::move(bridge));
    }
    void run() override { fake_.run(); }
    std::string run_script(const std::string& script, std::chrono::milliseconds timeout) override {
        return fake_.run_script(script, timeout);
    }
    void close() override { fake_.close(); }
    void end_loading() override { fake_.end_loading(); }

private:
    FakeWebViewHost& fake_;
};

}  // namespace qv::fakes
