#pragma once
// Child processes without a shell: an argument list, a working folder, an environment, their own process
// group, standard output and error merged into one pipe and read as UTF-8 text lines by a reader thread.
// On request the child gets a writable standard input and its standard error apart, drained by a second
// reader.
// Ending a process ends its whole group. The leader is reaped only after its group has been killed, so a
// signal never reaches a recycled pid.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::platform {

using Environment = std::map<std::string, std::string>;

// The environment of this process.
Environment current_environment();

struct ProcessOptions {
    std::vector<std::string> argv;                // argv[0] is the program; a path when it holds a "/"
    std::filesystem::path working_dir;            // empty: this process's working folder
    std::optional<Environment> environment;       // none: this process's environment
    Environment extra_env;                        // set on top of the environment
    // Process only: the child is killed when this program ends, however it ends (a parent-death signal
    // here; a job object that kills on close on Windows). The signal also comes when the thread that
    // started the child ends, so start it from a thread that waits for it. Tests turn it off to leave a
    // survivor behind.
    bool die_with_parent = true;
    // Process only: open descriptors handed to the child as its descriptors 3, 4, ... (a lock that must
    // live exactly as long as the child and what it starts).
    std::vector<int> pass_fds;
    // Process only: console lines are cut to this many bytes (the rest of the line is read and dropped),
    // so an endless line cannot fill memory.
    std::size_t max_line_bytes = 1 << 20;
    // Process only: a line over max_line_bytes is dropped whole instead of cut (a protocol line that is
    // cut would be read as another message).
    bool drop_long_lines = false;
    // Process only: standard input is a channel that write_line writes to (else the null device).
    bool writable_input = false;
    // Process only: standard error goes to a pipe of its own, read by a second reader thread
    // (ProcessHandlers::on_error_line), so it never mixes with the output lines.
    bool separate_error = false;
};

// The start time of a running process (clock ticks since boot), none when no such process exists. With
// the pid it names one process: a pid that was recycled has another start time.
std::optional<std::uint64_t> process_start_time(int pid);

// Ends what is left of an engine started earlier, possibly by an earlier run of this program: the process
// group led by `pid` when the process `pid` still runs with `start_time`, or when it is gone while its
// group lives on. A pid that now names another process is left alone. True when something was signalled.
bool end_process_group(int pid, std::uint64_t start_time) noexcept;

// Receives every console line, decoded as UTF-8 with replacement, without its line end ("\n", "\r\n" or
// "\r"). Runs on the reader thread; it must not destroy the Process.
using LineHandler = std::function<void(std::string line)>;

struct ProcessHandlers {
    LineHandler on_line;        // standard output (and error, unless separate_error)
    LineHandler on_error_line;  // standard error with separate_error; empty: its lines are dropped
    // Runs once on the output reader thread after the last output line (end of stream, or the
    // destructor's stop). Like the line handlers it must not destroy the Process.
    std::function<void()> on_output_end;
};

class Process {
public:
    // Starts the program. Throws std::system_error naming the program when it cannot be started.
    static std::unique_ptr<Process> start(const ProcessOptions& options, LineHandler on_line);
    // The same with a handler per stream and one for the end of the output.
    static std::unique_ptr<Process> start_with(const ProcessOptions& options, ProcessHandlers handlers);

    // Ends the process group when anything of it may still run, then joins the reader.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }
    // The leader's start time (process_start_time), 0 when it could not be read.
    std::uint64_t start_time() const { return start_time_; }

    // True until the leader has exited.
    bool running() const;
    // The leader's exit: its code, or minus the signal that ended it; none while it runs.
    std::optional<int> exit_code() const;
    // Waits for the leader to exit; none when the timeout passed first.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    int wait();

    // Waits until every writer of the output pipe has gone (the leader and any descendant holding it).
    bool wait_output_for(std::chrono::milliseconds timeout);
    void wait_output();

    // With writable_input: writes `line` and a line feed whole (writers from several threads never
    // interleave). False when there is no input channel, it was closed, the leader has exited or the
    // write fails; never raises SIGPIPE.
    bool write_line(std::string_view line);
    // Closes the input channel (the child reads its end); later writes fail.
    void close_input() noexcept;

    // Kills the whole process group, waits up to `grace` for the leader and reaps it. Safe from any
    // thread and more than once; does nothing once the process has been ended this way.
    void kill_tree(std::chrono::milliseconds grace = std::chrono::seconds(5)) noexcept;

private:
    Process() = default;
    void read_loop(int fd, LineHandler on_line, std::size_t max_line, bool drop_long, bool is_output,
                   std::function<void()> on_end);
    void wait_loop();

    int pid_ = -1;
    std::uint64_t start_time_ = 0;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::mutex in_mu_;  // one writer at a time; guards in_fd_
    int in_fd_ = -1;
    int wake_fd_[2] = {-1, -1};  // lets the destructor stop a reader whose pipe a stray process holds

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::optional<int> exit_code_;
    bool output_done_ = false;
    bool reaped_ = false;

    std::mutex kill_mu_;
    std::thread waiter_;
    std::thread reader_;
    std::thread err_reader_;
};

// A child that lives on its own: its own process group, standard streams on the null device (no console),
// and nothing of this process kills it. Destroying the handle leaves the child running; the process that
// outlives its parent is adopted by the system.
class DetachedChild {
public:
    // Starts the program. Throws std::system_error naming the program when it cannot be started.
    static std::shared_ptr<DetachedChild> start(const ProcessOptions& options);

    ~DetachedChild() = default;
    DetachedChild(const DetachedChild&) = delete;
    DetachedChild& operator=(const DetachedChild&) = delete;

    int pid() const { return pid_; }
    // True until the child's end has been seen (by running, wait_for or kill).
    bool running();
    // Its code, or minus the signal that ended it; none while it runs.
    std::optional<int> exit_code();
    // Waits up to `timeout` for the end (polling); none when it still runs. Safe from any thread.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Kills the child itself (not what it started) and collects its end. Safe from any thread, more
    // than once; a child already ended is left alone, so a recycled pid is never signalled.
    void kill() noexcept;

private:
    DetachedChild() = default;
    // Collects the end when there is one; under mu_.
    bool poll_locked(bool block) noexcept;

    int pid_ = -1;
    std::mutex mu_;
    std::optional<int> exit_code_;
};

struct CapturedRun {
    bool timed_out = false;
    std::optional<int> exit_code;  // none when the run timed out
    std::string output;            // merged console text, lines joined by "\n"
};

// Runs a program to its end within `limit` (the process tree is killed when the limit passes) and returns
// its merged console text. Throws std::system_error when the program cannot be started.
CapturedRun run_captured(const ProcessOptions& options, std::chrono::milliseconds limit);

}  // namespace qv::platform
