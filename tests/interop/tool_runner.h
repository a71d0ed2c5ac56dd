// Runs a program as a shell would, for the tests of the tool's command line:
// standard input from /dev/null or a real pipe the test feeds, standard
// output to a real pipe (or a terminal), and standard error to a pipe; all
// of it collected until the program exits, with its exit status, peak
// memory and processor time.

#ifndef ROWPACK_TESTS_INTEROP_TOOL_RUNNER_H
#define ROWPACK_TESTS_INTEROP_TOOL_RUNNER_H

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace interop {

struct Result {
    int code = -1;  // the exit status, 128 + the signal that ended it, or -1 if it had to be killed
    std::string out, err;
    long maxRssKb = 0;  // peak resident memory, from wait4's rusage
    double cpuSeconds = 0;
};

struct RunOptions {
    const std::string* input = nullptr;  // written into a pipe on stdin; /dev/null if none
    bool keepInputOpen = false;     // the pipe stays open, once written, until the program ends
    bool outputToTerminal = false;  // stdout a pseudo-terminal instead of a pipe
    std::string directory;          // working directory, if not the test's
    uid_t user = 0;                 // run as this user (and group) if not 0; the tests run as root
    const char* libraryPath = nullptr;  // LD_LIBRARY_PATH for the program, if set
};

// A program running with its input fed and its output collected.
class Child {
public:
    // Starts `program` with `args` and writes all of `options.input` into
    // its standard input (reading its output meanwhile, so that no pipe
    // fills). Throws std::runtime_error when it cannot start.
    Child(const std::string& program, const std::vector<std::string>& args,
          const RunOptions& options = {})
        : options_(options) {
        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
            (options.input && pipe2(in, O_CLOEXEC) != 0))
            throw std::runtime_error("pipe failed");
        if (options.outputToTerminal) {
            // The terminal's far end stays open here, so the program's writes
            // (there should be none) are read as from a pipe.
            const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
                throw std::runtime_error("no terminal");
            const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (slave < 0) throw std::runtime_error("no terminal");
            ::close(out[0]);
            ::close(out[1]);
            out[0] = master;
            out[1] = slave;
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The environment, made before fork: only exec may follow it.
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            if (!options.libraryPath || std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0)
                environment.push_back(*e);
        if (options.libraryPath)
            environment.push_back(std::string("LD_LIBRARY_PATH=") + options.libraryPath);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        // A program that exits before reading all its input must not end the
        // test by SIGPIPE; the program itself gets the default disposition.
        std::signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec.
            const int input = options.input ? in[0] : ::open("/dev/null", O_RDONLY);
            if (dup2(input, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
            if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
            if (options.user && (setgid(options.user) != 0 || setuid(options.user) != 0))
                _exit(126);
            std::signal(SIGPIPE, SIG_DFL);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        drains_[0] = out[0];
        drains_[1] = err[0];
        if (options.input) {
            ::close(in[0]);
            feed_ = in[1];
            ::fcntl(feed_, F_SETFL, O_NONBLOCK);
            if (options.input->empty()) endInput();
            while (feed_ >= 0 && pump(-1)) {
            }
        }
    }

    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {feed_, drains_[0], drains_[1]})
            if (fd >= 0) ::close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Collects the program's output until it ends, for up to `seconds`; then
    // it is killed (code -1).
    Result wait(double seconds = 120) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        bool killed = false;
        int status = 0;
        struct rusage usage {};
        bool reaped = false;
        while (drains_[0] >= 0 || drains_[1] >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid_, SIGKILL);
                killed = true;
                break;
            }
            pump(static_cast<int>(std::min<long long>(left.count(), 100)));
            // A terminal's reading end sees no end of file while the program
            // lives; once it has exited, nothing more will come.
            if (options_.outputToTerminal && drains_[0] >= 0 && drains_[1] < 0 && feed_ < 0 &&
                wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                reaped = true;
                ::fcntl(drains_[0], F_SETFL, O_NONBLOCK);
                char buffer[4096];
                for (ssize_t n; (n = ::read(drains_[0], buffer, sizeof buffer)) > 0;)
                    result_.out.append(buffer, static_cast<std::size_t>(n));
                ::close(drains_[0]);
                drains_[0] = -1;
            }
        }
        // A program may close its output and live on: it gets the time left too.
        bool ended = reaped;
        while (!ended && !killed) {
            if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                ended = true;
            } else if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                killed = true;
            } else {
                usleep(10000);
            }
        }
        if (!ended) wait4(pid_, &status, 0, &usage);  // killed: reaped here
        waited_ = true;
        endInput();
        result_.code = killed              ? -1
                       : WIFEXITED(status) ? WEXITSTATUS(status)
                                           : 128 + WTERMSIG(status);
        result_.maxRssKb = usage.ru_maxrss;
        result_.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        return result_;
    }

private:
    // Feeds the input and drains the output as far as they go in `timeoutMs`
    // (-1: until one of them moves). Returns false if nothing is left to do.
    bool pump(int timeoutMs) {
        if (feed_ < 0 && drains_[0] < 0 && drains_[1] < 0) return false;
        pollfd fds[3] = {{feed_, POLLOUT, 0}, {drains_[0], POLLIN, 0}, {drains_[1], POLLIN, 0}};
        if (::poll(fds, 3, timeoutMs) < 0 && errno != EINTR) return false;
        if (feed_ >= 0 && fds[0].revents) {
            const std::string& input = *options_.input;
            const ssize_t n = ::write(feed_, input.data() + written_, input.size() - written_);
            if (n > 0) written_ += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN) {
                ::close(feed_);
                feed_ = -1;
            } else if (written_ == input.size()) {
                if (options_.keepInputOpen) {
                    held_ = feed_;
                    feed_ = -1;
                } else {
                    endInput();
                }
            }
        }
        std::string* sinks[2] = {&result_.out, &result_.err};
        for (int k = 0; k < 2; ++k) {
            if (drains_[k] < 0 || !fds[1 + k].revents) continue;
            char buffer[65536];
            const ssize_t n = ::read(drains_[k], buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {  // EIO: a terminal whose other end is closed
                ::close(drains_[k]);
                drains_[k] = -1;
            }
        }
        return true;
    }

    // Closes the program's standard input, however far it was fed.
    void endInput() {
        for (int* fd : {&feed_, &held_})
            if (*fd >= 0) ::close(*fd), *fd = -1;
    }

    RunOptions options_;
    pid_t pid_ = -1;
    int feed_ = -1;  // stdin's pipe while it is being written
    int held_ = -1;  // stdin's pipe, written and held open (keepInputOpen)
    std::size_t written_ = 0;
    int drains_[2] = {-1, -1};  // stdout's and stderr's
    bool waited_ = false;
    Result result_;
};

// Runs `program` to its end (for up to `seconds`) and returns what it did.
inline Result runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {}, double seconds = 120) {
    return Child(program, args, options).wait(seconds);
}

// What a run on hostile input may cost at most: peak resident memory
// (Result::maxRssKb) and processor time.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kCeilingKb = 768 * 1024;  // ASan's shadow and quarantine on top
constexpr double kCpuSeconds = 30;
#else
constexpr long kCeilingKb = 256 * 1024;
constexpr double kCpuSeconds = 5;
#endif

// Options that feed `input` (borrowed: it must outlive the run) into
// standard input.
inline RunOptions fed(const std::string& input) {
    RunOptions options;
    options.input = &input;
    return options;
}

#if defined(ROWPACK_TOOL_PATH)
// The rowpack program the build made.
const std::string kTool = ROWPACK_TOOL_PATH;

// Runs it with `args`.
inline Result rowpack(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runProgram(kTool, args, options);
}
#endif

}  // namespace interop

#endif  // ROWPACK_TESTS_INTEROP_TOOL_RUNNER_H
