// A Google Benchmark reporter that passes every run on to the console
// reporter (on stderr) and, at the end, prints one markdown table on stdout:
// the median of each benchmark beside the median of its comparator.

#ifndef ROWPACK_BENCH_TABLE_REPORTER_H
#define ROWPACK_BENCH_TABLE_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// One line of the table: benchmark `ours` against benchmark `peer`.
struct Comparison {
    enum Kind {
        Speed,  // bytes_per_second; ratio ours / peer; target is a minimum
        Size,   // the packed_bytes counter; ratio ours / peer; target is a maximum
    };
    Kind kind;
    std::string image;
    std::string operation;
    std::string ours;
    std::string peer;
    std::string peerLabel;
    double target;  // 0: none
};

class TableReporter : public benchmark::ConsoleReporter {
public:
    explicit TableReporter(std::vector<Comparison> rows);

    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints the table on stdout.
    void Finalize() override;

    // After Finalize: whether every benchmark named in the table ran without
    // error, and whether every target was met.
    bool allMeasured() const { return allMeasured_; }
    bool allMet() const { return allMet_; }

private:
    // Median over the repetitions of `name`'s counter `counter`; false if none ran.
    bool median(const std::string& name, const std::string& counter, double& value) const;

    std::vector<Comparison> rows_;
    // Benchmark name -> counter name -> one value per repetition.
    std::map<std::string, std::map<std::string, std::vector<double>>> values_;
    std::map<std::string, std::map<std::string, double>>
        medians_;  // aggregates, if only those come
    std::map<std::string, std::string> errors_;
    long repetitions_ = 0;
    bool allMeasured_ = false;
    bool allMet_ = false;
};

}  // namespace bench

#endif  // ROWPACK_BENCH_TABLE_REPORTER_H
