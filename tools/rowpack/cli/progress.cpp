/*
 * Draws one self-overwriting progress line on stderr: the constructor settles whether drawing is
 * allowed, update() passes draw() row counts divisible by 64, and the destructor wipes whatever
 * was shown.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "io/errors.h"

namespace rowpack_tool {

Verbosity& verbosity() {
    static Verbosity level = Verbosity::Normal;
    return level;
}

// A zero total disables drawing, which keeps draw() from dividing by zero.
Progress::Progress(std::string label, std::uint64_t total, std::atomic<std::uint64_t>* shared)
    : label_(printable(label)),
      total_(total),
      shared_(shared),
      enabled_(!shared && verbosity() != Verbosity::Quiet && ::isatty(STDERR_FILENO) == 1 &&
               total > 0),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
}

void Progress::draw(std::uint64_t done) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (now - start_ < seconds(1) || now - last_ < milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    // Erasing to the line's end leaves no tail of longer text; 128 of 512 rows shows 25%.
    std::fprintf(stderr, "\r\033[Krowpack: %s: %3u%% (%llu of %llu rows)", label_.c_str(),
                 static_cast<unsigned>(done * 100 / total_), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total_));
    std::fflush(stderr);
}

}  // namespace rowpack_tool
