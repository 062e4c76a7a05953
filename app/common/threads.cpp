/*
 * Starts worker threads that remember their own name, give the OS a shortened copy of it, and
 * catch anything their function throws, logging it as a THREAD_EXCEPTION block. The name lives in
 * a thread_local string set first thing on the new thread, so current_thread_name reads back the
 * name of whichever thread calls it. describe_exception turns a stored exception into text by
 * rethrowing it and demangling the dynamic type name of standard exceptions.
 */
#include "app/common/threads.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <pthread.h>
#include <typeinfo>

#include "app/common/logs.h"

namespace qv {

namespace {

// Each thread has its own copy, which stays empty on threads not started through spawn_thread.
thread_local std::string t_name;

// Linux refuses thread names over 15 bytes; cut on a UTF-8 boundary.
std::string os_thread_name(const std::string& name) {
    // Names of up to 15 bytes pass unchanged.
    if (name.size() <= 15) return name;
    // Steps back from byte 15 while it is a UTF-8 continuation byte (10xxxxxx), so the cut never
    // splits a code point: if a two-byte character starts at byte 14, byte 15 continues it, cut
    // becomes 14 and 14 bytes are kept.
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace

std::thread spawn_thread(std::string name, std::function<void()> fn) {
    // The lambda takes name and fn by move, so the new thread owns its own copies and does not
    // depend on the caller's arguments.
    return std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
        // Set before fn runs, so current_thread_name called inside fn already returns this name.
        t_name = name;
        // The OS gets the shortened form while t_name keeps the full name; an unnamed thread keeps
        // whatever OS name it inherited.
        if (!name.empty()) pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
        // Any exception, standard or not, stops here and the thread returns normally instead of
        // reaching std::terminate, which std::thread would call for an escaping exception.
        try {
            fn();
        } catch (...) {
            logs::diag_block("THREAD_EXCEPTION", describe_exception(std::current_exception()),
                             "thread: " + (name.empty() ? std::string("?") : name));
        }
    });
}

namespace {

// "std::runtime_error" rather than the ABI's "St13runtime_error".
std::string demangled(const char* abi_name) {
    // __cxa_demangle returns a malloc'd buffer, so the unique_ptr frees it with std::free; on a
    // non-zero status or a null result the raw ABI name is returned unchanged.
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(abi_name, nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(abi_name);
}

}  // namespace

std::string describe_exception(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to inspect the stored exception's type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Uses the dynamic type, so a std::runtime_error thrown with "disk full" gives
        // "std::runtime_error: disk full".
        return demangled(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The reference points into the calling thread's storage and is valid only while that thread
// lives.
const std::string& current_thread_name() { return t_name; }

}  // namespace qv
