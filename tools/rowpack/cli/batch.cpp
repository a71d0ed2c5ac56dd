#include "cli/batch.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "io/errors.h"

namespace rowpack_tool {

namespace {

using Clock = std::chrono::steady_clock;

// Everything the workers share. Lines on stderr are written under `lock_`,
// so that no two interleave and the progress line is erased before each;
// the progress line itself is drawn by the thread that waits for the workers.
class Batch {
public:
    Batch(const std::string& command, const std::vector<BatchJob>& jobs)
        : command_(command), jobs_(jobs), terminal_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

    void work(const std::function<void(const BatchJob&, BatchFileContext&)>& convert) {
        for (std::size_t i; (i = next_.fetch_add(1)) < jobs_.size();) {
            BatchFileContext context{&rows_, {}};
            int outcome = 0;  // 0 written, 2 bad input, 1 other failure
            std::string message;
            try {
                convert(jobs_[i], context);
            } catch (const BadInput& e) {
                outcome = 2;
                message = e.what();
            } catch (const Failure& e) {
                outcome = 1;
                message = e.what();
            } catch (const std::bad_alloc&) {
                outcome = 1;
                message = jobs_[i].in + ": out of memory";
            } catch (const std::exception& e) {
                outcome = 1;
                message = jobs_[i].in + ": " + e.what();
            }
            std::lock_guard<std::mutex> hold(lock_);
            if (outcome != 0 || !context.notes.empty()) eraseProgress();
            if (outcome == 0) {
                ++result_.written;
                for (const std::string& n : context.notes)
                    std::fprintf(stderr, "rowpack: note: %s\n", printable(n).c_str());
            } else {
                ++(outcome == 2 ? result_.badInput : result_.failed);
                std::fprintf(stderr, "rowpack: %s\n", printable(message).c_str());
            }
        }
        std::lock_guard<std::mutex> hold(lock_);
        ++workersDone_;
        wake_.notify_one();
    }

    // Waits for `workers` workers to finish, redrawing the progress line ten
    // times a second meanwhile, and prints the summary line.
    BatchResult finish(unsigned workers) {
        std::unique_lock<std::mutex> hold(lock_);
        while (!wake_.wait_for(hold, std::chrono::milliseconds(100), [&] { return workersDone_ == workers; }))
            drawProgress();
        eraseProgress();
        const std::size_t failed = result_.badInput + result_.failed;
        std::fprintf(stderr, "rowpack: %s: %zu of %zu files written", command_.c_str(), result_.written,
                     jobs_.size());
        if (failed)
            std::fprintf(stderr, ", %zu failed (%zu bad input, %zu other failures)", failed, result_.badInput,
                         result_.failed);
        std::fprintf(stderr, "\n");
        return result_;
    }

private:
    // Shown only on a terminal, and only once the work has taken a second.
    void drawProgress() {
        if (!terminal_ || Clock::now() - start_ < std::chrono::seconds(1)) return;
        shown_ = true;
        const std::size_t done = result_.written + result_.badInput + result_.failed;
        std::fprintf(stderr, "\r\033[Krowpack: %s: %zu of %zu files, %llu rows", command_.c_str(), done,
                     jobs_.size(), static_cast<unsigned long long>(rows_.load()));
        std::fflush(stderr);
    }

    void eraseProgress() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

    const std::string& command_;
    const std::vector<BatchJob>& jobs_;
    const bool terminal_;
    const Clock::time_point start_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::uint64_t> rows_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    unsigned workersDone_ = 0;
    bool shown_ = false;
    BatchResult result_;
};

}  // namespace

BatchResult runBatch(const std::string& command, const std::vector<BatchJob>& jobs, unsigned threads,
                     const std::function<void(const BatchJob&, BatchFileContext&)>& convert) {
    Batch batch(command, jobs);
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        try {
            workers.emplace_back([&] { batch.work(convert); });
        } catch (const std::system_error&) {
            if (workers.empty()) throw;
            break;  // fewer threads than asked for; those started do all the work
        }
    }
    const BatchResult result = batch.finish(static_cast<unsigned>(workers.size()));
    for (std::thread& w : workers) w.join();
    return result;
}

unsigned availableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace rowpack_tool
