#include "app/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/common/pytext.h"
#include "app/common/threads.h"

extern char** environ;

namespace qv::platform {

namespace {

void close_fd(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Frees the posix_spawn attribute objects however start() leaves.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void check(int rc, const std::string& what) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

// The child's environment: the given one or this process's, with the extra variables on top.
Environment child_environment(const ProcessOptions& options) {
    Environment env = options.environment ? *options.environment : current_environment();
    for (const auto& [k, v] : options.extra_env) env[k] = v;
    return env;
}

// Arguments and environment as the exec calls take them: null-terminated arrays into strings kept here.
class ExecLists {
public:
    ExecLists(const std::vector<std::string>& args, const Environment& env) : args_(args) {
        env_items_.reserve(env.size());
        for (const auto& [k, v] : env) env_items_.push_back(k + "=" + v);
        for (std::string& item : env_items_) envp_.push_back(item.data());
        envp_.push_back(nullptr);
        for (std::string& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
    }
    ExecLists(const ExecLists&) = delete;
    ExecLists& operator=(const ExecLists&) = delete;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_items_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Starts the program in a process group of its own, with no inherited signal mask or ignored signals;
// standard input from the null device, output and error into `out_fd` (the null device when -1).
pid_t spawn_child(const ProcessOptions& options, int out_fd) {
    const std::string& program = options.argv.front();
    const ExecLists lists(options.argv, child_environment(options));

    SpawnSetup s;
    const std::string what = "cannot prepare the start of " + program;
    check(posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0), what);
    if (out_fd >= 0) {
        check(posix_spawn_file_actions_adddup2(&s.actions, out_fd, 1), what);
        check(posix_spawn_file_actions_adddup2(&s.actions, out_fd, 2), what);
    } else {
        check(posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0), what);
        check(posix_spawn_file_actions_adddup2(&s.actions, 1, 2), what);
    }
    if (!options.working_dir.empty())
        check(posix_spawn_file_actions_addchdir_np(&s.actions, options.working_dir.c_str()), what);
    check(posix_spawn_file_actions_addclosefrom_np(&s.actions, 3), what);

    // Own process group, so the whole tree can be ended at once; no inherited mask or ignored signals.
    sigset_t empty_mask, defaults;
    sigemptyset(&empty_mask);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ})
        sigaddset(&defaults, sig);
    check(posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          what);
    check(posix_spawnattr_setpgroup(&s.attr, 0), what);
    check(posix_spawnattr_setsigmask(&s.attr, &empty_mask), what);
    check(posix_spawnattr_setsigdefault(&s.attr, &defaults), what);

    pid_t pid = -1;
    const bool has_path = program.find('/') != std::string::npos;
    const int rc = has_path ? posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, lists.argv(), lists.envp())
                            : posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, lists.argv(), lists.envp());
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + program);
    return pid;
}

// A program name without "/" looked up along the PATH the child will get, as execvp would.
std::string resolve_program(const std::string& program, const Environment& env) {
    if (program.find('/') != std::string::npos) return program;
    const auto it = env.find("PATH");
    const std::string search = it != env.end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        std::error_code ec;
        if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, ec)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    throw std::system_error(ENOENT, std::generic_category(), "cannot start " + program);
}

// Owns a descriptor until it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { close_fd(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
};

// Starts the program like spawn_child and, when asked, ties it to this process: a parent-death signal
// kills it as soon as this process is gone. The child is forked, so everything it needs is prepared
// first and the child itself makes only async-signal-safe calls. Standard input comes from `in_fd` and
// standard error goes to `err_fd` (the null device, or the output, when -1).
pid_t fork_child(const ProcessOptions& options, int in_fd, int out_fd, int err_fd) {
    const std::string& program = options.argv.front();
    const Environment env = child_environment(options);
    const std::string path = resolve_program(program, env);
    const ExecLists lists(options.argv, env);
    const std::string dir = options.working_dir.string();
    const bool die_with_parent = options.die_with_parent;

    const std::string what = "cannot prepare the start of " + program;
    const int first_free = 3 + static_cast<int>(options.pass_fds.size());
    constexpr std::size_t fixed = 3;  // sources of descriptors 0, 1 and 2
    // Every source is moved above the target numbers, so no dup2 in the child overwrites another source.
    auto lift = [&](int fd) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, first_free);
        if (copy < 0) throw std::system_error(errno, std::generic_category(), what);
        return Fd(copy);
    };
    Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devnull.fd < 0) throw std::system_error(errno, std::generic_category(), what);
    std::vector<Fd> sources;
    const int out = out_fd >= 0 ? out_fd : devnull.fd;
    sources.push_back(lift(in_fd >= 0 ? in_fd : devnull.fd));
    sources.push_back(lift(out));
    sources.push_back(lift(err_fd >= 0 ? err_fd : out));
    for (int fd : options.pass_fds) sources.push_back(lift(fd));
    std::vector<int> src;
    for (const Fd& f : sources) src.push_back(f.fd);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), what);
    Fd err_read(err[0]);
    Fd err_write(err[1]);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        auto fail = [&] {
            const int e = errno;
            [[maybe_unused]] auto n = ::write(err[1], &e, sizeof e);
            ::_exit(127);
        };
        ::setpgid(0, 0);  // its own group, so the whole tree can be ended at once
        if (die_with_parent) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
            if (::getppid() != parent) ::_exit(127);  // this process ended before the signal was armed
        }
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(src[0], 0) < 0 || ::dup2(src[1], 1) < 0 || ::dup2(src[2], 2) < 0) fail();
        for (std::size_t i = fixed; i < src.size(); ++i)
            if (::dup2(src[i], static_cast<int>(3 + i - fixed)) < 0) fail();
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) fail();
        // Everything else closes at exec; the error pipe stays usable until then.
        if (::syscall(SYS_close_range, static_cast<unsigned>(first_free), ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
            for (int fd = first_free; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::execve(path.c_str(), lists.argv(), lists.envp());
        fail();
    }
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start " + program);
    close_fd(err_write.fd);
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(err_read.fd, &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw std::system_error(child_errno, std::generic_category(), "cannot start " + program);
    }
    return pid;
}

}  // namespace

Environment current_environment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

std::unique_ptr<Process> Process::start(const ProcessOptions& options, LineHandler on_line) {
    ProcessHandlers handlers;
    handlers.on_line = std::move(on_line);
    return start_with(options, std::move(handlers));
}

std::unique_ptr<Process> Process::start_with(const ProcessOptions& options, ProcessHandlers handlers) {
    if (options.argv.empty() || options.argv.front().empty())
        throw std::system_error(EINVAL, std::generic_category(), "cannot start a process without a program");
    const std::string& program = options.argv.front();

    std::unique_ptr<Process> p(new Process());
    auto fail = [&](const char* what) {
        const int err = errno;
        throw std::system_error(err, std::generic_category(), std::string(what) + program);
    };
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("cannot create the output pipe for ");
    p->out_fd_ = out[0];
    Fd out_write(out[1]);
    if (::pipe2(p->wake_fd_, O_CLOEXEC) != 0) fail("cannot create the wake pipe for ");
    Fd err_write;
    if (options.separate_error) {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) fail("cannot create the error pipe for ");
        p->err_fd_ = err[0];
        err_write.fd = err[1];
    }
    Fd in_read;
    if (options.writable_input) {
        // A socket rather than a pipe: send() with MSG_NOSIGNAL reports a gone reader as EPIPE without
        // raising SIGPIPE in this process.
        int in[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) fail("cannot create the input channel for ");
        p->in_fd_ = in[0];
        in_read.fd = in[1];
        ::shutdown(p->in_fd_, SHUT_RD);
        ::shutdown(in_read.fd, SHUT_WR);
    }

    // On a failed start the Fd owners close the child's ends and p's destructor its own (no pid yet).
    const pid_t pid = fork_child(options, in_read.fd, out_write.fd, err_write.fd);
    p->pid_ = pid;
    p->start_time_ = process_start_time(pid).value_or(0);
    close_fd(out_write.fd);
    close_fd(err_write.fd);
    close_fd(in_read.fd);

    Process* self = p.get();
    const std::size_t max_line = std::max<std::size_t>(1, options.max_line_bytes);
    const bool drop_long = options.drop_long_lines;
    self->waiter_ = qv::spawn_thread("qv-proc-wait", [self] { self->wait_loop(); });
    self->reader_ = qv::spawn_thread(
        "qv-proc-out", [self, max_line, drop_long, h = std::move(handlers.on_line),
                        end = std::move(handlers.on_output_end)]() mutable {
            self->read_loop(self->out_fd_, std::move(h), max_line, drop_long, true, std::move(end));
        });
    if (self->err_fd_ >= 0) {
        self->err_reader_ = qv::spawn_thread(
            "qv-proc-err", [self, max_line, drop_long, h = std::move(handlers.on_error_line)]() mutable {
                self->read_loop(self->err_fd_, std::move(h), max_line, drop_long, false, {});
            });
    }
    return p;
}

bool Process::write_line(std::string_view line) {
    std::string data;
    data.reserve(line.size() + 1);
    data.append(line);
    data.push_back('\n');
    std::lock_guard lock(in_mu_);
    if (in_fd_ < 0 || !running()) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(in_fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Process::close_input() noexcept {
    std::lock_guard lock(in_mu_);
    close_fd(in_fd_);
}

Process::~Process() {
    if (pid_ > 0) kill_tree();
    if (wake_fd_[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_[1], &c, 1);
    }
    if (reader_.joinable()) reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    if (waiter_.joinable()) waiter_.join();
    close_input();
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(wake_fd_[0]);
    close_fd(wake_fd_[1]);
}

void Process::wait_loop() {
    // Observe the exit without reaping: the zombie keeps the pid and its group id from being reused
    // until kill_tree has signalled the group.
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    std::lock_guard lock(mu_);
    if (rc != 0) {
        exit_code_ = -1;
        reaped_ = true;  // someone else reaped it: never signal that pid again
    } else {
        exit_code_ = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    }
    cv_.notify_all();
}

void Process::read_loop(int fd, LineHandler on_line, std::size_t max_line, bool drop_long, bool is_output,
                        std::function<void()> on_end) {
    std::string line;
    bool after_cr = false;
    bool cut = false;  // the line reached its cap: the rest of it is dropped
    auto emit = [&] {
        const bool dropped = cut && drop_long;
        cut = false;
        if (dropped || !on_line) {
            line.clear();
            return;
        }
        std::string text = qv::pytext::decode_utf8_replace(line);
        line.clear();
        try {
            on_line(std::move(text));
        } catch (...) {
            // A failing consumer must not stop the draining of the pipe.
        }
    };
    char buf[65536];
    bool stopping = false;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, stopping ? 0 : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;  // stopping and nothing left to read
        if (fds[1].revents) stopping = true;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (after_cr) {
                after_cr = false;
                if (c == '\n') continue;
            }
            if (c == '\n') {
                emit();
            } else if (c == '\r') {
                emit();
                after_cr = true;
            } else if (line.size() < max_line) {
                line.push_back(c);
            } else {
                cut = true;
            }
        }
    }
    if (!line.empty() || cut) emit();
    if (!is_output) return;
    {
        std::lock_guard lock(mu_);
        output_done_ = true;
        cv_.notify_all();
    }
    if (on_end) {
        try {
            on_end();
        } catch (...) {
            // Same as a failing line consumer.
        }
    }
}

bool Process::running() const {
    std::lock_guard lock(mu_);
    return !exit_code_.has_value();
}

std::optional<int> Process::exit_code() const {
    std::lock_guard lock(mu_);
    return exit_code_;
}

std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [this] { return exit_code_.has_value(); });
    return exit_code_;
}

int Process::wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return exit_code_.has_value(); });
    return *exit_code_;
}

bool Process::wait_output_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return output_done_; });
}

void Process::wait_output() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return output_done_; });
}

void Process::kill_tree(std::chrono::milliseconds grace) noexcept {
    std::lock_guard kill_lock(kill_mu_);
    {
        std::lock_guard lock(mu_);
        if (reaped_ || pid_ <= 0) return;
    }
    // The leader is not reaped yet (running or a zombie), so the group id still names our group only.
    ::kill(-pid_, SIGKILL);
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, grace, [this] { return exit_code_.has_value(); })) return;
    if (reaped_) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
}

std::optional<std::uint64_t> process_start_time(int pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return std::nullopt;
    // "pid (name) state ..."; the name may hold blanks and parentheses, so fields count from the last ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) {
            try {
                return std::stoull(field);
            } catch (...) {
                return std::nullopt;
            }
        }
    return std::nullopt;
}

bool end_process_group(int pid, std::uint64_t start_time) noexcept {
    if (pid <= 1 || start_time == 0) return false;
    try {
        if (const auto now = process_start_time(pid)) {
            if (*now != start_time) return false;  // the pid names another process now
            const bool group = ::kill(-pid, SIGKILL) == 0;
            return ::kill(pid, SIGKILL) == 0 || group;
        }
        // The leader is gone. Its group id cannot be handed out again while members of the group live, so
        // a group of that id is still the engine's.
        return ::kill(-pid, SIGKILL) == 0;
    } catch (...) {
        return false;
    }
}

std::shared_ptr<DetachedChild> DetachedChild::start(const ProcessOptions& options) {
    if (options.argv.empty() || options.argv.front().empty())
        throw std::system_error(EINVAL, std::generic_category(), "cannot start a process without a program");
    std::shared_ptr<DetachedChild> child(new DetachedChild());
    child->pid_ = spawn_child(options, -1);
    return child;
}

bool DetachedChild::poll_locked(bool block) noexcept {
    if (exit_code_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r < 0) {
        exit_code_ = -1;  // collected elsewhere: never signal that pid again
    } else if (WIFEXITED(status)) {
        exit_code_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit_code_ = -WTERMSIG(status);
    } else {
        return false;
    }
    return true;
}

bool DetachedChild::running() {
    std::lock_guard lock(mu_);
    return !poll_locked(false);
}

std::optional<int> DetachedChild::exit_code() {
    std::lock_guard lock(mu_);
    poll_locked(false);
    return exit_code_;
}

std::optional<int> DetachedChild::wait_for(std::chrono::milliseconds timeout) {
    // Polled rather than blocking, so that kill() from another thread never waits behind a blocked
    // wait and the pid is only ever signalled while it is known to be ours.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (poll_locked(false)) return exit_code_;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                  std::chrono::milliseconds(25)));
    }
}

void DetachedChild::kill() noexcept {
    std::lock_guard lock(mu_);
    if (poll_locked(false)) return;
    ::kill(pid_, SIGKILL);
    poll_locked(true);
}

CapturedRun run_captured(const ProcessOptions& options, std::chrono::milliseconds limit) {
    auto lines = std::make_shared<std::vector<std::string>>();
    auto lines_mu = std::make_shared<std::mutex>();
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto p = Process::start(options, [lines, lines_mu](std::string line) {
        std::lock_guard lock(*lines_mu);
        lines->push_back(std::move(line));
    });
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    };
    CapturedRun run;
    auto code = p->wait_for(left());
    if (!code || !p->wait_output_for(left())) {
        run.timed_out = true;
        p->kill_tree();
    } else {
        run.exit_code = code;
    }
    p.reset();  // joins the reader: every line is in
    std::lock_guard lock(*lines_mu);
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (i) run.output += '\n';
        run.output += (*lines)[i];
    }
    return run;
}

}  // namespace qv::platform
