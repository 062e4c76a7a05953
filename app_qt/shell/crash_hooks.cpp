/*
 * Installs the process's crash logging: a terminate handler for exceptions that end a worker
 * thread, a signal handler for fatal signals, and a notify override that catches exceptions
 * escaping the event loop's handlers. _install_crash_handlers must run before the fault handler
 * can write anything; it opens the error log once and keeps the descriptor in g_fault_fd.
 * fault_handler and its helpers read that descriptor using only async-signal-safe calls, since
 * they run inside a signal.
 */
#include "app_qt/shell/crash_hooks.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/common/clock.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/threads.h"
#include "app_qt/core/bridge.h"

namespace qv::shell {

namespace {

// The handle the fault handler writes to; opened once and kept for the process.
int g_fault_fd = -1;
// Set on the first call, so later calls only report the first result and install nothing again.
bool g_armed = false;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// A separate signal stack lets the handler run even when the fault is a stack overflow and the
// thread's own stack is used up.
constexpr std::size_t kAltStackSize = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

// Only async-signal-safe calls from here to the end of fault_handler.
void write_all(int fd, const char* text, std::size_t n) {
    // Retries after EINTR and continues after partial writes; any other error or a zero-byte write
    // ends the write silently.
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

void write_text(const char* text) { write_all(g_fault_fd, text, std::strlen(text)); }

// Fills the buffer from its end: 4321 puts '4','3','2','1' in digits[20..23], leaves i at 20 and
// writes 4 bytes. 24 places hold the 20 digits of a 64-bit maximum.
void write_number(unsigned long value) {
    char digits[24];
    int i = sizeof digits;
    do {
        digits[--i] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && i > 0);
    write_all(g_fault_fd, digits + i, sizeof digits - static_cast<std::size_t>(i));
}

const char* signal_title(int sig) {
    switch (sig) {
        case SIGSEGV: return "Segmentation fault";
        case SIGBUS: return "Bus error";
        case SIGFPE: return "Floating-point exception";
        case SIGILL: return "Illegal instruction";
        case SIGABRT: return "Aborted";
        default: return "Fatal signal";
    }
}

void fault_handler(int sig, siginfo_t*, void*) {
    // Without an open log, nothing is written and the signal is only raised again.
    if (g_fault_fd >= 0) {
        write_text("Fatal fault: ");
        write_text(signal_title(sig));
        write_text("\n\nCurrent thread ");
        write_number(static_cast<unsigned long>(::syscall(SYS_gettid)));
        // PR_GET_NAME writes at most 16 bytes including the terminator; the zeroed 17th byte keeps
        // the name terminated.
        char name[17] = {};
        if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && name[0] != '\0') {
            write_text(" \"");
            write_text(name);
            write_text("\"");
        }
        write_text(" (most recent call first):\n");
        void* frames[64];
        // At most 64 frames; backtrace_symbols_fd writes the symbols straight to the descriptor
        // without allocating.
        const int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, g_fault_fd);
        write_text("\n");
    }
    // The default action ends the process once this handler returns.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

bool arm_fault_handler() {
    const std::string path = paths::error_log().string();
    std::error_code ec;
    std::filesystem::create_directories(paths::error_log().parent_path(), ec);
    // Appends after earlier content; O_CLOEXEC keeps child processes from inheriting the
    // descriptor, and 0600 limits a new file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // On failure no signal handler is installed and g_fault_fd stays -1.
    if (fd < 0) return false;
    // Flushed to disk so the arming line is in the log before any later crash.
    const std::string arming = "\n[FAULTHANDLER] " + local_iso_micro() + "\n";
    write_all(fd, arming.data(), arming.size());
    ::fsync(fd);
    // backtrace loads its unwinder on first use, which must not happen inside the handler.
    void* warm[2];
    (void)::backtrace(warm, 2);

    stack_t alt{};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = kAltStackSize;
    ::sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_sigaction = fault_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
    // Set last: a signal arriving before this finds -1 and only re-raises.
    g_fault_fd = fd;
    return true;
}

[[noreturn]] void on_terminate() {
    // Logged only when an exception is active on a non-GUI thread; in every case abort follows,
    // and its SIGABRT reaches the fault handler when it is armed.
    if (const std::exception_ptr error = std::current_exception(); error && !ui_kit::is_gui_thread()) {
        const std::string& name = current_thread_name();
        logs::diag_block("THREAD_EXCEPTION", describe_exception(error), "thread: " + (name.empty() ? "?" : name));
    }
    std::abort();
}

}  // namespace

bool _install_crash_handlers() {
    if (g_armed) return g_fault_fd >= 0;
    // Marked before arming, so an arming that throws or fails also makes every later call return
    // false.
    g_armed = true;
    std::set_terminate(on_terminate);
    try {
        return arm_fault_handler();
    } catch (...) {
        return false;
    }
}

void report_callback_exception(const std::exception_ptr& error) noexcept {
    // Any failure while logging is swallowed, as the function is noexcept.
    try {
        const std::string trace = describe_exception(error);
        logs::diag_block("QT_CALLBACK_EXC", trace, "");
        std::fprintf(stderr, "%s\n", trace.c_str());
        std::fflush(stderr);
    } catch (...) {
    }
}

bool QvApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_callback_exception(std::current_exception());
        // The event counts as not handled and the event loop continues.
        return false;
    }
}

}  // namespace qv::shell
