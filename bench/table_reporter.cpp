/*
 * Gathers benchmark results as they arrive and turns them into a markdown table once the run is
 * over. ReportRuns files each batch under its function name in maps that grow across calls, and
 * Finalize looks up both sides of each comparison through median, prints their ratio and checks it
 * against the target. The table is complete only if Finalize comes after the last batch, and the
 * two result flags get their values there.
 */
#include "table_reporter.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace bench {
namespace {

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string quantity(Comparison::Kind kind, double value) {
    return kind == Comparison::Speed ? format("%.0f MB/s", value / 1e6) : format("%.0f B", value);
}

}  // namespace

TableReporter::TableReporter(std::vector<Comparison> rows)
    : benchmark::ConsoleReporter(OO_Tabular), rows_(std::move(rows)) {
    // Moves the live console output off stdout, so that stdout can be redirected and hold just the
    // table.
    SetOutputStream(&std::cerr);
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const std::string& name = run.run_name.function_name;
        // One failed repetition disqualifies the whole benchmark, because median checks errors_
        // before any values.
        if (run.error_occurred) {
            errors_[name] = run.error_message;
            continue;
        }
        if (run.run_type == Run::RT_Iteration) {
            for (const auto& [counter, c] : run.counters) values_[name][counter].push_back(c.value);
            repetitions_ =
                std::max<long>(repetitions_, long(values_[name]["bytes_per_second"].size()));
        } else if (run.aggregate_name == "median") {
            for (const auto& [counter, c] : run.counters) medians_[name][counter] = c.value;
            repetitions_ = std::max<long>(repetitions_, long(run.repetitions));
        }
    }
}

bool TableReporter::median(const std::string& name, const std::string& counter,
                           double& value) const {
    if (errors_.count(name)) return false;
    auto it = values_.find(name);
    if (it != values_.end() && it->second.count(counter)) {
        // Sorts a copy, as the method is const. An odd count takes the middle value, so 9, 1, 3
        // gives 3; an even count averages the middle two, so 1, 3, 5, 9 gives 4.
        std::vector<double> v = it->second.at(counter);
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        value = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        return true;
    }
    // The library's own median serves only when no single repetitions were recorded for this
    // counter.
    auto m = medians_.find(name);
    if (m != medians_.end() && m->second.count(counter)) {
        value = m->second.at(counter);
        return true;
    }
    return false;
}

void TableReporter::Finalize() {
    benchmark::ConsoleReporter::Finalize();
    std::ostream& out = std::cout;
    out << "| image | operation | rowpack | against | its value | ratio | target |\n"
        << "|---|---|---:|---|---:|---:|---|\n";
    // Both flags start true because the loop only ever clears them.
    allMeasured_ = true;
    allMet_ = true;
    for (const Comparison& row : rows_) {
        const std::string counter =
            row.kind == Comparison::Speed ? "bytes_per_second" : "packed_bytes";
        double ours = 0, peer = 0;
        // Requiring a positive peer also protects the division below.
        if (!median(row.ours, counter, ours) || !median(row.peer, counter, peer) || peer <= 0) {
            out << "| " << row.image << " | " << row.operation << " | not measured | "
                << row.peerLabel << " | | | |\n";
            allMeasured_ = false;
            allMet_ = false;
            continue;
        }
        const double ratio = ours / peer;
        std::string target = "";
        if (row.target > 0) {
            // At 300 against 200 MB/s the ratio 1.50 meets a speed target of 1.25; at 900 against
            // 1000 bytes, 0.90 meets a size target of 0.95.
            const bool met =
                row.kind == Comparison::Speed ? ratio >= row.target : ratio <= row.target;
            allMet_ = allMet_ && met;
            target =
                format(row.kind == Comparison::Speed ? ">= %.2fx: " : "<= %.2fx: ", row.target) +
                (met ? "met" : "MISSED");
        }
        out << "| " << row.image << " | " << row.operation << " | " << quantity(row.kind, ours)
            << " | " << row.peerLabel << " | " << quantity(row.kind, peer) << " | "
            << format("%.2fx", ratio) << " | " << target << " |\n";
    }
    out << "\nMedians of " << repetitions_
        << " repetitions; MB/s counts decoded bytes (10^6 per MB).\n";
    for (const auto& [name, message] : errors_)
        out << "Benchmark " << name << " failed: " << message << "\n";
    out.flush();
}

}  // namespace bench
