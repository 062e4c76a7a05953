#include "app_qt/core/bridge.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdio>

#include "app/common/threads.h"

namespace qv::ui_kit {

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id g_main_thread = std::this_thread::get_id();

// Written once on the GUI thread before any worker starts; read by workers without a lock.
std::atomic<QObject*> g_invoker{nullptr};

void print_failure(std::FILE* stream, std::string_view what, const std::string& trace) {
    std::fprintf(stream, "%.*s\n%s\n", static_cast<int>(what.size()), what.data(), trace.c_str());
    std::fflush(stream);
}

}  // namespace

bool is_gui_thread() { return std::this_thread::get_id() == g_main_thread; }

void init_bridge() {
    if (g_invoker.load()) return;
    auto* invoker = new QObject;  // lives for the rest of the process
    invoker->setObjectName(QStringLiteral("qv_invoker"));
    g_invoker.store(invoker);
}

bool bridge_ready() { return g_invoker.load() != nullptr; }

namespace detail {

void run_guarded(const std::function<void()>& call) noexcept {
    try {
        call();
    } catch (...) {
        print_failure(stderr, "Queued call failed:", describe_exception(std::current_exception()));
    }
}

void post(std::function<void()> call) {
    // A posted functor call runs in the invoker's thread; events posted by one thread keep their order.
    QMetaObject::invokeMethod(g_invoker.load(), [call = std::move(call)] { run_guarded(call); },
                              Qt::QueuedConnection);
}

void reset_bridge_for_tests() { delete g_invoker.exchange(nullptr); }

std::thread::id start_bg(std::string name, std::function<std::function<void()>()> work, ErrorFn on_error,
                         QPointer<QObject> guard, bool guarded) {
    auto deliver = [guard, guarded](std::function<void()> call) {
        if (guarded) {
            ui([guard, call = std::move(call)] {
                if (guard) call();
            });
        } else {
            ui(std::move(call));
        }
    };
    std::thread thread = spawn_thread(std::move(name), [work = std::move(work), on_error = std::move(on_error),
                                                        deliver = std::move(deliver)] {
        std::function<void()> done;
        try {
            done = work();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            std::string trace = describe_exception(error);
            if (on_error) {
                deliver([on_error, error, trace = std::move(trace)] { on_error(error, trace); });
            } else {
                print_failure(stdout, "Background work failed:", trace);
            }
            return;
        }
        if (done) deliver(std::move(done));
    });
    const std::thread::id id = thread.get_id();
    thread.detach();  // a daemon: the exit sequence never waits for it
    return id;
}

}  // namespace detail

void later(int ms, std::function<void()> fn) { QTimer::singleShot(ms, std::move(fn)); }

void later(int ms, QObject* ctx, std::function<void()> fn) { QTimer::singleShot(ms, ctx, std::move(fn)); }

QTimer* every(int ms, std::function<void()> fn, QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(fn));
    timer->start();
    return timer;
}

}  // namespace qv::ui_kit
