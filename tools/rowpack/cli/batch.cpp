/*
 * Runs a conversion callback over a list of jobs on worker threads and turns each result into
 * counts, stderr lines and optional JSON. runBatch builds one Batch on its stack and starts the
 * threads; each thread claims jobs through an atomic index, maps what the callback did or threw to
 * an Outcome, and reports it under a single lock. Meanwhile the calling thread sits in finish,
 * redrawing the progress line until the last worker has signed off, then prints the summary and
 * takes the counts. The threads are joined before the Batch goes away, since they work through a
 * reference to it.
 */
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

#include "cli/progress.h"
#include "io/errors.h"
#include "io/json.h"

namespace rowpack_tool {

namespace {

using Clock = std::chrono::steady_clock;

// Everything the workers share. Lines on stderr are written under `lock_`,
// so that no two interleave and the progress line is erased before each;
// the progress line itself is drawn by the thread that waits for the workers.
// What became of one file, as the JSON line and the exit status name it.
struct Outcome {
    const char* status;  // "written", "skipped", "salvaged", "bad_input", "failed"
    int exitCode;
    bool done() const {
        return exitCode == 0 || exitCode == kExitSalvaged;
    }  // an output was made, or was there
};
// report sorts failures by exit code, so kBadInput must keep the 2 and kFailed must stay different
// from it.
constexpr Outcome kWritten{"written", 0}, kSkipped{"skipped", 0},
    kSalvaged{"salvaged", kExitSalvaged}, kBadInput{"bad_input", 2}, kFailed{"failed", 1};

// Measured on the steady clock, so a change of the system time cannot bend a duration.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps `command` and `jobs` by reference, so both must outlive it. The counts, the progress flag
// and the number of finished workers change only under `lock_`.
class Batch {
public:
    Batch(const std::string& command, const std::vector<BatchJob>& jobs,
          const BatchOptions& options)
        : command_(command),
          jobs_(jobs),
          options_(options),
          terminal_(::isatty(STDERR_FILENO) == 1 && verbosity() != Verbosity::Quiet &&
                    !options.single),
          start_(Clock::now()) {}

    // The body of one worker thread. `convert` runs outside the lock and possibly on several
    // threads at once, so it must tolerate concurrent calls.
    void work(const std::function<void(const BatchJob&, BatchFileContext&)>& convert) {
        // fetch_add gives each index to exactly one worker. With 3 jobs and 2 workers, 0, 1 and 2
        // are worked on, and the 3 and 4 drawn last end the two loops.
        for (std::size_t i; (i = next_.fetch_add(1)) < jobs_.size();) {
            BatchFileContext context;
            context.rows = options_.single ? nullptr : &rows_;
            Outcome outcome = kWritten;
            std::string message;
            const Clock::time_point started = Clock::now();
            try {
                convert(jobs_[i], context);
                if (context.skipped) outcome = kSkipped;
                if (context.salvaged) outcome = kSalvaged;
            } catch (const BadInput& e) {
                outcome = kBadInput;
                message = e.what();
            } catch (const Failure& e) {
                outcome = kFailed;
                message = e.what();
            } catch (const std::bad_alloc&) {
                outcome = kFailed;
                // This exception and those caught below do not know which file they belong to, so
                // its name is put in front; BadInput and Failure bring a complete line.
                message = jobs_[i].in + ": out of memory";
            } catch (const std::exception& e) {
                outcome = kFailed;
                message = jobs_[i].in + ": " + e.what();
            }
            report(jobs_[i], context, outcome, message, secondsSince(started));
        }
        // Counting under the mutex that finish waits with keeps the wake-up from falling between
        // its test of the count and its sleep. One notification is enough, as only finish waits.
        std::lock_guard<std::mutex> hold(lock_);
        ++workersDone_;
        wake_.notify_one();
    }

    // Waits for `workers` workers to finish, redrawing the progress line ten
    // times a second meanwhile, and prints the summary line.
    BatchResult finish(unsigned workers) {
        std::unique_lock<std::mutex> hold(lock_);
        // wait_for gives up the lock while it sleeps, which lets the workers report, and holds it
        // again for drawProgress, so a redraw cannot land inside another line.
        while (!wake_.wait_for(hold, std::chrono::milliseconds(100),
                               [&] { return workersDone_ == workers; }))
            drawProgress();
        eraseProgress();
        // JSON replaces the text summary and comes out even with -q or for a single job. In text,
        // skipped files alone do not call for a summary at normal verbosity.
        if (options_.json)
            printJsonSummary();
        else if (!options_.single && (verbosity() == Verbosity::Verbose ||
                                      (verbosity() == Verbosity::Normal &&
                                       result_.badInput + result_.failed + result_.salvaged)))
            printSummary();
        return result_;
    }

private:
    // One file's lines, under the lock: its failure or its notes on stderr,
    // with -v a line naming what was done, and with --json its JSON line.
    void report(const BatchJob& job, const BatchFileContext& context, const Outcome& outcome,
                const std::string& message, double seconds) {
        std::lock_guard<std::mutex> hold(lock_);
        const bool quiet = verbosity() == Verbosity::Quiet,
                   verbose = verbosity() == Verbosity::Verbose;
        // Erases only if a line is about to follow: a failure (shown even when quiet), notes or
        // salvage lines unless quiet, or the verbose line.
        if (!outcome.done() || (!quiet && !(context.notes.empty() && context.report.empty())) ||
            verbose)
            eraseProgress();
        if (outcome.done()) {
            // A salvaged file counts in `written` too, so written, skipped, badInput and failed
            // add up to the files finished.
            ++(context.skipped ? result_.skipped : result_.written);
            if (context.salvaged) ++result_.salvaged;
            // What --salvage found, then the notes.
            if (!quiet)
                for (const std::string& line : context.report)
                    std::fprintf(stderr, "rowpack: %s\n", printable(line).c_str());
            if (!quiet)
                for (const std::string& n : context.notes)
                    std::fprintf(stderr, "rowpack: note: %s\n", printable(n).c_str());
            if (verbose && context.skipped)
                std::fprintf(stderr, "rowpack: %s: %s: skipped, %s exists\n", command_.c_str(),
                             printable(job.in).c_str(), printable(job.out).c_str());
            else if (verbose)
                std::fprintf(stderr, "rowpack: %s: %s -> %s: rows %llu, %.3f s\n", command_.c_str(),
                             printable(job.in).c_str(), printable(job.out).c_str(),
                             static_cast<unsigned long long>(context.rowsWritten), seconds);
        } else {
            ++(outcome.exitCode == 2 ? result_.badInput : result_.failed);
            std::fprintf(stderr, "rowpack: %s\n", printable(message).c_str());
        }
        if (!options_.json) return;
        JsonObject line;
        line.add("input", job.in);
        if (!job.inputs.empty()) {
            JsonArray all;
            for (const std::string& in : job.inputs) all.add(in);
            line.addRaw("inputs", all.str());
        }
        line.add("output", job.out)
            .add("status", outcome.status)
            .add("exit_code", outcome.exitCode);
        // The message is set only from an exception; null keeps the key present in the lines of
        // files that did not fail.
        if (message.empty())
            line.addNull("message");
        else
            line.add("message", message);
        JsonArray notes;
        for (const std::string& n : context.notes) notes.add(n);
        line.addRaw("notes", notes.str());
        // Unlike `notes`, which is there even as an empty array, `damage` appears only when
        // salvage had something to say.
        if (!context.report.empty()) {
            JsonArray damage;
            for (const std::string& d : context.report) damage.add(d);
            line.addRaw("damage", damage.str());
        }
        line.add("rows", context.rowsWritten).add("seconds", seconds);
        putLine(line.str());
    }

    // A JSON line on stdout, in one write; a failure to write it is said on
    // stderr (the lines that follow fail likewise).
    static void putLine(const std::string& line) {
        // Caught here because report runs outside the try block in work, and an exception leaving
        // a worker thread would end the process.
        try {
            writeLine(stdout, line);
        } catch (const Failure& e) {
            std::fprintf(stderr, "rowpack: %s\n", printable(e.what()).c_str());
        }
    }

    void printSummary() {
        const std::size_t failed = result_.badInput + result_.failed;
        // For 5 jobs with 3 written (1 of them salvaged), 1 skipped and 1 bad input: "3 of 5 files
        // written (1 salvaged, with rows filled), 1 skipped (output exists), 1 failed (1 bad
        // input, 0 other failures)".
        std::fprintf(stderr, "rowpack: %s: %zu of %zu files written", command_.c_str(),
                     result_.written, jobs_.size());
        if (result_.salvaged)
            std::fprintf(stderr, " (%zu salvaged, with rows filled)", result_.salvaged);
        if (result_.skipped) std::fprintf(stderr, ", %zu skipped (output exists)", result_.skipped);
        if (failed)
            std::fprintf(stderr, ", %zu failed (%zu bad input, %zu other failures)", failed,
                         result_.badInput, result_.failed);
        std::fprintf(stderr, "\n");
    }

    void printJsonSummary() {
        JsonObject summary;
        summary.add("command", command_)
            .add("files", static_cast<std::uint64_t>(jobs_.size()))
            .add("written", static_cast<std::uint64_t>(result_.written))
            .add("skipped", static_cast<std::uint64_t>(result_.skipped))
            .add("salvaged", static_cast<std::uint64_t>(result_.salvaged))
            .add("bad_input", static_cast<std::uint64_t>(result_.badInput))
            .add("failed", static_cast<std::uint64_t>(result_.failed))
            .add("exit_code", result_.exitCode())
            .add("seconds", secondsSince(start_));
        putLine(JsonObject().addRaw("summary", summary.str()).str());
    }

    // Shown only on a terminal, and only once the work has taken a second.
    void drawProgress() {
        if (!terminal_ || Clock::now() - start_ < std::chrono::seconds(1)) return;
        shown_ = true;
        // Salvaged files are already part of `written`; adding them here would count them twice.
        const std::size_t done =
            result_.written + result_.skipped + result_.badInput + result_.failed;
        // The carriage return and the erase sequence clear the old text first, so a shorter line
        // leaves no remains of a longer one. Without a newline, the next redraw lands on the same
        // line.
        std::fprintf(stderr, "\r\033[Krowpack: %s: %zu of %zu files, %llu rows", command_.c_str(),
                     done, jobs_.size(), static_cast<unsigned long long>(rows_.load()));
        std::fflush(stderr);
    }

    void eraseProgress() {
        // The flag keeps escape codes out of stderr when no progress line is showing, as when it
        // is redirected to a file.
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

    const std::string& command_;
    const std::vector<BatchJob>& jobs_;
    const BatchOptions options_;
    const bool terminal_;
    const Clock::time_point start_;
    std::atomic<std::size_t> next_{0};
    // Conversions reach this through BatchFileContext::rows without taking the lock, hence atomic.
    std::atomic<std::uint64_t> rows_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    unsigned workersDone_ = 0;
    bool shown_ = false;
    BatchResult result_;
};

}  // namespace

BatchResult runBatch(const std::string& command, const std::vector<BatchJob>& jobs,
                     unsigned threads, const BatchOptions& options,
                     const std::function<void(const BatchJob&, BatchFileContext&)>& convert) {
    Batch batch(command, jobs, options);
    // 8 threads for 3 jobs become 3; an empty job list still gets 1 worker, which finds nothing to
    // do and signs off.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        try {
            workers.emplace_back([&] { batch.work(convert); });
        } catch (const std::system_error&) {
            // With no worker running, nobody would take the jobs, so the error goes to the caller.
            if (workers.empty()) throw;
            break;  // fewer threads than asked for; those started do all the work
        }
    }
    // Counts the workers that really started: after a failed start, waiting for `threads` of them
    // would never end.
    const BatchResult result = batch.finish(static_cast<unsigned>(workers.size()));
    // A worker that has signed off may still be letting go of the lock, so `batch` must stay alive
    // until the joins are done.
    for (std::thread& w : workers) w.join();
    return result;
}

unsigned availableCores() {
    cpu_set_t set;
    // The affinity mask respects limits such as taskset, which the machine's processor count may
    // not show.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown.
    return n ? n : 1;
}

}  // namespace rowpack_tool
