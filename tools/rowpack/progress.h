// A progress line on stderr for work that takes more than a second, shown
// only when stderr is a terminal.

#ifndef ROWPACK_TOOL_PROGRESS_H
#define ROWPACK_TOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace rowpack_tool {

class Progress {
public:
    // `label` names the work ("encode x.png"); `total` counts its rows.
    Progress(std::string label, std::uint64_t total);

    // Erases the line if one was shown.
    ~Progress();

    // Reports that `done` rows are finished; redraws at most ten times a second.
    void update(std::uint64_t done) {
        if (enabled_ && (done & 63) == 0) draw(done);
    }

private:
    void draw(std::uint64_t done);

    std::string label_;
    std::uint64_t total_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_PROGRESS_H
