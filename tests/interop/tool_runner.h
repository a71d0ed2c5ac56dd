// Runs a program as a shell would, for the tests of the tool's command line:
// standard input from /dev/null or a real pipe the test writes into,
// standard output to a real pipe (or a terminal), and standard error to a
// pipe; all of it collected until the program exits.

#ifndef ROWPACK_TESTS_INTEROP_TOOL_RUNNER_H
#define ROWPACK_TESTS_INTEROP_TOOL_RUNNER_H

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace interop {

struct Result {
    int code = -1;  // the exit status, or 128 + the signal that ended the program
    std::string out, err;
};

struct RunOptions {
    const std::string* input = nullptr;  // written into a pipe on stdin; /dev/null if none
    bool outputToTerminal = false;       // stdout a pseudo-terminal instead of a pipe
    std::string directory;               // working directory, if not the test's
};

inline Result runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {}) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    Result r;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
    if (options.input && pipe2(in, O_CLOEXEC) != 0) return r;
    if (options.outputToTerminal) {
        // The terminal's far end stays open here, so the program's writes
        // (there should be none) are read as from a pipe.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
        const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return r;
        ::close(out[0]);
        ::close(out[1]);
        out[0] = master;
        out[1] = slave;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A program that exits before reading all its input must not end the
    // test by SIGPIPE; the program itself gets the default disposition.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    const bool started = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    if (options.input) ::close(in[0]);
    if (!started) return r;

    // Feed stdin and drain stdout and stderr together, so that no pipe fills.
    std::size_t written = 0;
    int feed = options.input ? in[1] : -1;
    if (feed >= 0) ::fcntl(feed, F_SETFL, O_NONBLOCK);
    if (feed >= 0 && options.input->empty()) ::close(feed), feed = -1;
    int drains[2] = {out[0], err[0]};
    std::string* sinks[2] = {&r.out, &r.err};
    while (feed >= 0 || drains[0] >= 0 || drains[1] >= 0) {
        pollfd fds[3] = {{feed, POLLOUT, 0}, {drains[0], POLLIN, 0}, {drains[1], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (feed >= 0 && fds[0].revents) {
            const ssize_t n = ::write(feed, options.input->data() + written, options.input->size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN) || written == options.input->size()) ::close(feed), feed = -1;
        }
        for (int k = 0; k < 2; ++k) {
            if (drains[k] < 0 || !fds[1 + k].revents) continue;
            char buffer[65536];
            const ssize_t n = ::read(drains[k], buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {  // EIO: a terminal whose other end is closed
                ::close(drains[k]);
                drains[k] = -1;
            }
        }
        // A terminal's reading end sees no end of file while the program
        // lives; once it has exited, nothing more will come.
        if (options.outputToTerminal && drains[0] >= 0 && drains[1] < 0 && feed < 0) {
            int status = 0;
            if (waitpid(pid, &status, 0) == pid) {
                r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                ::fcntl(drains[0], F_SETFL, O_NONBLOCK);
                char buffer[4096];
                for (ssize_t n; (n = ::read(drains[0], buffer, sizeof buffer)) > 0;)
                    r.out.append(buffer, static_cast<std::size_t>(n));
                ::close(drains[0]);
                return r;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace interop

#endif  // ROWPACK_TESTS_INTEROP_TOOL_RUNNER_H
