// A progress line on stderr for work that takes more than a second, shown
// only when stderr is a terminal; or, for one file of many, a count of its
// rows added to the batch's, which draws the line for all of them.

#ifndef ROWPACK_TOOL_PROGRESS_H
#define ROWPACK_TOOL_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace rowpack_tool {

// How much goes to stderr besides errors: -q only errors (no notes, no
// progress line, no summary), -v also a line for each file done.
enum class Verbosity { Quiet, Normal, Verbose };

// The run's verbosity, set by main() before any work starts.
Verbosity& verbosity();

class Progress {
public:
    // `label` names the work ("encode x.png"); `total` counts its rows. With
    // `shared`, nothing is drawn and the rows done are added to *shared.
    Progress(std::string label, std::uint64_t total, std::atomic<std::uint64_t>* shared = nullptr);

    // Erases the line if one was shown.
    ~Progress();

    // Reports that `done` rows are finished; redraws at most ten times a second.
    void update(std::uint64_t done) {
        if (shared_) {
            if ((done & 63) && done != total_) return;  // the shared count, 64 rows at a time
            shared_->fetch_add(done - counted_, std::memory_order_relaxed);
            counted_ = done;
        } else if (enabled_ && (done & 63) == 0) {
            draw(done);
        }
    }

private:
    void draw(std::uint64_t done);

    std::string label_;
    std::uint64_t total_;
    std::atomic<std::uint64_t>* shared_;
    std::uint64_t counted_ = 0;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_PROGRESS_H
