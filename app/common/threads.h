#pragma once
// Worker threads: named, with a catch at their edge that writes diag.log.
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace qv {

// Starts `fn` on a new thread named `name` (shortened to 15 bytes for the OS only). An exception that
// escapes `fn` writes a THREAD_EXCEPTION block ("thread: <name>", "?" when unnamed) and ends the thread.
// The caller owns the returned thread: join it, or hand it to something that does before main returns.
std::thread spawn_thread(std::string name, std::function<void()> fn);

// A caught failure as text: its type and message ("unknown exception" for a non-standard one).
std::string describe_exception(const std::exception_ptr& error);

// The name given to spawn_thread for the calling thread ("" for threads not started through it).
const std::string& current_thread_name();

}  // namespace qv
