#pragma once
// The one channel from worker threads to the GUI thread.
//
// `ui` runs a call at once on the GUI thread (or anywhere before `init_bridge`) and queues it otherwise;
// calls queued by one thread run in the order they were queued. The context-bound forms take a QObject
// that must be alive when the form is called (create `ui_cb(ctx, fn)` wrappers on the GUI thread and hand
// the wrapper to the worker): a queued call whose context has died by the time it would run is dropped.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <concepts>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace qv::ui_kit {

// True on the process's main thread, the one that runs the Qt event loop.
bool is_gui_thread();

// Creates the invoker on the calling (GUI) thread; a second call does nothing.
void init_bridge();
bool bridge_ready();

namespace detail {
// Queues `call` to the GUI thread. Precondition: bridge_ready() and not on the GUI thread.
void post(std::function<void()> call);
// Runs a queued call: a failure is printed to stderr and goes no further.
void run_guarded(const std::function<void()>& call) noexcept;
// Deletes the invoker (dropping its queued calls); for tests of the state before init_bridge.
void reset_bridge_for_tests();

template <class R>
using Maybe = std::conditional_t<std::is_void_v<R>, void, std::optional<R>>;
}  // namespace detail

// Runs fn(args...) on the GUI thread. On the GUI thread or before init_bridge: runs it now, returns its
// result and lets its failure propagate. From a worker: queues it and returns nothing at once.
template <class F, class... A>
    requires std::invocable<std::decay_t<F>&, std::decay_t<A>&...>
auto ui(F&& fn, A&&... args) -> detail::Maybe<std::invoke_result_t<std::decay_t<F>&, std::decay_t<A>&...>> {
    using R = std::invoke_result_t<std::decay_t<F>&, std::decay_t<A>&...>;
    if (!bridge_ready() || is_gui_thread()) {
        if constexpr (std::is_void_v<R>) {
            std::invoke(fn, args...);
            return;
        } else {
            return std::optional<R>(std::invoke(fn, args...));
        }
    }
    detail::post([fn = std::forward<F>(fn), ... args = std::forward<A>(args)]() mutable {
        std::invoke(fn, args...);
    });
    if constexpr (!std::is_void_v<R>) return std::nullopt;
}

// Like ui(fn, args...), but a call that would run after `ctx` died is dropped. `ctx` must be alive now.
template <class F, class... A>
    requires std::invocable<std::decay_t<F>&, std::decay_t<A>&...>
void ui(QObject* ctx, F&& fn, A&&... args) {
    QPointer<QObject> guard(ctx);
    ui([guard, fn = std::forward<F>(fn)](auto&... a) mutable {
        if (guard) std::invoke(fn, a...);
    }, std::forward<A>(args)...);
}

// A wrapper that passes every call through ui(fn, ...); empty for an empty fn. The wrapper's own result
// is dropped: callers that need a result on the GUI thread call ui directly.
template <class R, class... A>
std::function<void(A...)> ui_cb(std::function<R(A...)> fn) {
    if (!fn) return {};
    return [fn = std::move(fn)](A... a) { ui(fn, std::move(a)...); };
}

// A wrapper bound to `ctx`: calls arriving after `ctx` died do nothing. Create it on the GUI thread.
template <class R, class... A>
std::function<void(A...)> ui_cb(QObject* ctx, std::function<R(A...)> fn) {
    if (!fn) return {};
    QPointer<QObject> guard(ctx);
    return [guard, fn = std::move(fn)](A... a) {
        ui([guard, fn](A... b) {
            if (guard) fn(std::move(b)...);
        }, std::move(a)...);
    };
}

template <class F>
    requires(!std::is_pointer_v<F> && !std::is_null_pointer_v<F>)
auto ui_cb(F fn) {
    return ui_cb(std::function(std::move(fn)));
}

template <class F>
    requires(!std::is_pointer_v<F> && !std::is_null_pointer_v<F>)
auto ui_cb(QObject* ctx, F fn) {
    return ui_cb(ctx, std::function(std::move(fn)));
}

// Runs fn on the GUI thread and blocks the calling worker until it has run; returns its result or rethrows
// its failure here. On the GUI thread (or before init_bridge) fn runs at once. When the queued call is
// dropped before it runs (the application is going away) this throws std::future_error (broken promise).
template <class F>
auto gui_call(F fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (!bridge_ready() || is_gui_thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> result = promise->get_future();
    detail::post([promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return result.get();
}

using ErrorFn = std::function<void(std::exception_ptr error, std::string trace)>;

namespace detail {
// Starts the named worker. `work` returns the completion call to hand to the GUI thread (or none);
// `guard`, when `guarded`, must still be alive for the completion or error call to run.
std::thread::id start_bg(std::string name, std::function<std::function<void()>()> work, ErrorFn on_error,
                         QPointer<QObject> guard, bool guarded);

template <class R>
struct DoneFnOf {
    using type = std::function<void(R)>;
};
template <>
struct DoneFnOf<void> {
    using type = std::function<void()>;
};
template <class R>
using DoneFn = typename DoneFnOf<R>::type;

template <class W>
std::function<std::function<void()>()> bind_work(W work, DoneFn<std::invoke_result_t<W&>> on_done) {
    using R = std::invoke_result_t<W&>;
    return [work = std::move(work), on_done = std::move(on_done)]() mutable -> std::function<void()> {
        if constexpr (std::is_void_v<R>) {
            work();
            return on_done;
        } else {
            R result = work();
            if (!on_done) return {};
            return [on_done = std::move(on_done), result = std::move(result)]() mutable {
                on_done(std::move(result));
            };
        }
    };
}
}  // namespace detail

// Runs work() on a new daemon thread named `name`. Its result goes to on_done on the GUI thread; a failure
// goes to on_error(error, trace) there, or is printed to stdout without on_error. Returns the thread's id.
template <class W>
std::thread::id run_bg(W work, std::type_identity_t<detail::DoneFn<std::invoke_result_t<W&>>> on_done = {},
                       ErrorFn on_error = {}, std::string name = "qv-bg") {
    return detail::start_bg(std::move(name), detail::bind_work(std::move(work), std::move(on_done)),
                            std::move(on_error), {}, false);
}

// run_bg whose on_done and on_error are dropped when `ctx` has died. Call it on the GUI thread.
template <class W>
std::thread::id run_bg(QObject* ctx, W work,
                       std::type_identity_t<detail::DoneFn<std::invoke_result_t<W&>>> on_done = {},
                       ErrorFn on_error = {}, std::string name = "qv-bg") {
    return detail::start_bg(std::move(name), detail::bind_work(std::move(work), std::move(on_done)),
                            std::move(on_error), QPointer<QObject>(ctx), true);
}

// Calls fn once after `ms` on the calling thread's event loop; cannot be cancelled.
void later(int ms, std::function<void()> fn);
// The same, dropped when `ctx` dies first.
void later(int ms, QObject* ctx, std::function<void()> fn);

// A started repeating timer owned by `parent` (or by nobody: the caller stops and deletes it).
QTimer* every(int ms, std::function<void()> fn, QObject* parent = nullptr);

}  // namespace qv::ui_kit
