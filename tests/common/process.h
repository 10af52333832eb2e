// Runs a program as a child process, as a user at a shell would: arguments,
// a working directory, standard input, an environment, resource limits.
// Standard output and standard error come back separately (or merged), with
// the exit status; a child can be signalled while it runs.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tvxtest {

// Whether the programs under test are Windows .exe files run under a
// launcher (Wine; tests/CMakeLists.txt, TONVEX_TEST_WINDOWS_DIR): a test of
// what only POSIX has (signals, resource limits, file modes, preloaded
// failures, /proc) is then skipped.
#ifdef TVXTEST_LAUNCHER
inline constexpr bool UNDER_WINE = true;
#else
inline constexpr bool UNDER_WINE = false;
#endif

// Skips the test it opens when the programs run under Wine, saying why.
#define TVXTEST_POSIX_ONLY(why) \
    if (::tvxtest::UNDER_WINE) GTEST_SKIP() << "POSIX only: " why

struct RunOptions {
    std::filesystem::path dir;                             // working directory; empty: the caller's
    std::string argv0;                                     // empty: the program's file name
    std::optional<std::string> input;                      // standard input; none: /dev/null
    std::vector<std::pair<std::string, std::string>> env;  // set or replaced in the child
    std::vector<std::string> unset_env;                    // removed in the child
    bool merge = false;                                    // standard error into standard output
    rlim_t fsize = RLIM_INFINITY;                          // RLIMIT_FSIZE
    rlim_t as = RLIM_INFINITY;                             // RLIMIT_AS
    std::optional<mode_t> umask;                           // the caller's when none
    int timeout_seconds = 0;                               // killed after this long; 0: never
};

struct RunResult {
    int status = -1;  // exit status, or 128 + the signal that ended the child
    std::string out, err;
    bool timed_out = false;
};

class Process {
public:
    Process(const std::filesystem::path& program, const std::vector<std::string>& args, const RunOptions& o = {})
        : timeout_(o.timeout_seconds) {
        // Everything the child needs is built here: after fork it only calls
        // what is safe there.
        std::string prog = program.string();
        std::vector<std::string> argv_s{o.argv0.empty() ? program.filename().string() : o.argv0};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<std::string> env_s;
        for (char** e = environ; *e != nullptr; e++) {
            std::string kv = *e;
            const std::string key = kv.substr(0, kv.find('='));
            bool drop = false;
            for (const auto& k : o.unset_env) drop = drop || k == key;
            for (const auto& [k, v] : o.env) drop = drop || k == key;
            if (!drop) env_s.push_back(kv);
        }
        for (const auto& [k, v] : o.env) env_s.push_back(k + "=" + v);
#ifdef TVXTEST_LAUNCHER
        // The launcher names the program itself: argv0 is not chosen, and
        // nothing is preloaded into Wine.
        if (program.extension() == ".exe") {
            argv_s = {TVXTEST_LAUNCHER, prog};
            argv_s.insert(argv_s.end(), args.begin(), args.end());
            prog = TVXTEST_LAUNCHER;
            env_s.erase(std::remove_if(env_s.begin(), env_s.end(),
                                       [](const std::string& kv) { return kv.starts_with("LD_PRELOAD="); }),
                        env_s.end());
        }
#endif
        std::vector<char*> argv, envp;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string dir = o.dir.string();

        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || (o.input && pipe2(in, O_CLOEXEC) != 0))
            throw std::runtime_error("pipe failed");
        if (o.input) {
            input_ = *o.input;
            // A child that exits before reading all of its input must not
            // end the test with SIGPIPE.
            signal(SIGPIPE, SIG_IGN);
        }
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int stdin_fd = o.input ? in[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (stdin_fd < 0 || dup2(stdin_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(o.merge ? out[1] : err[1], 2) < 0)
                _exit(127);
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
            if (o.umask) ::umask(*o.umask);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGQUIT}) signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const struct rlimit fsize = {o.fsize, o.fsize}, as = {o.as, o.as};
            if (o.fsize != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &fsize);
            if (o.as != RLIM_INFINITY) setrlimit(RLIMIT_AS, &as);
            execve(prog.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (o.input) {
            close(in[0]);
            in_ = in[1];
            fcntl(in_, F_SETFL, O_NONBLOCK);
        }
        started_ = std::chrono::steady_clock::now();
    }

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    ~Process() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    pid_t pid() const { return pid_; }
    void kill(int sig) const { ::kill(pid_, sig); }

    // Feeds the input, reads both streams to their end and reaps the child.
    RunResult wait() {
        RunResult r;
        size_t written = 0;
        if (in_ >= 0 && input_.empty()) close_fd(in_);
        while (out_ >= 0 || err_ >= 0 || in_ >= 0) {
            struct pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
            int wait_ms = -1;
            if (timeout_ > 0 && !r.timed_out) {
                auto left = started_ + std::chrono::seconds(timeout_) - std::chrono::steady_clock::now();
                wait_ms = static_cast<int>(
                    std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
            }
            int n = poll(fds, 3, wait_ms);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {  // the time is up
                ::kill(pid_, SIGKILL);
                r.timed_out = true;
                continue;
            }
            for (int i = 0; i < 2; i++) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[65536];
                ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got > 0)
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
                else if (got == 0 || errno != EINTR)
                    close_fd(i == 0 ? out_ : err_);
            }
            if (in_ >= 0 && fds[2].revents != 0) {
                ssize_t put = write(in_, input_.data() + written, input_.size() - written);
                if (put > 0) written += static_cast<size_t>(put);
                if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input_.size()) close_fd(in_);
            }
        }
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
        waited_ = true;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
        return r;
    }

private:
    static void close_fd(int& fd) {
        close(fd);
        fd = -1;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string input_;
    int timeout_ = 0;
    bool waited_ = false;
    std::chrono::steady_clock::time_point started_;
};

// A command line's words split at spaces, for tables of argument lists
// without quoting.
inline std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Runs program with args to its end.
inline RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const RunOptions& o = {}) {
    return Process(program, args, o).wait();
}

// Waits until path exists (a stalled child marks the moment it stalls);
// false after the time is up.
inline bool wait_for_file(const std::filesystem::path& path,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tvxtest
