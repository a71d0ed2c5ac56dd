/*
 * Turns command-line names into batch jobs and holds helpers for the conversions themselves.
 * convertMany derives an output name for each input inside one directory, convertOne takes the
 * output as given, and both pass their jobs to runBatch with a callback that leads to convertJob.
 * That function checks the output, hands the work to `many.convert` with a RunState of its own,
 * and copies notes, row count and salvage results into the batch's context.
 */
#include "cli/convert.h"

#include <sys/stat.h>

#include <map>

#include "cli/batch.h"
#include "io/budget.h"
#include "io/errors.h"
#include "io/input_file.h"
#include "io/output_file.h"

namespace rowpack_tool {

void refuseSameFile(const std::string& in, const std::string& out) {
    // "-" stands for a stream, not a path, so it is left out of the comparison.
    if (in != "-" && out != "-" && sameFile(in, out))
        throw BadInput(out, "is the input file; choose another output");
}

void copyRows(const std::string& in, RowReader& reader, RowWriter& writer, Progress* progress) {
    const ImageFormat& f = reader.format();
    // Made before the buffer it accounts for, and held until the copy ends.
    const MemoryCharge charge(in, rowBytes(f), "a row");
    // One buffer serves the whole image, so its size does not grow with the height. The writer
    // gets no length and must expect rows of the reader's format.
    std::vector<unsigned char> row(rowBytes(f));
    for (std::uint32_t y = 0; y < f.height; ++y) {
        reader.readRow(row.data());
        writer.writeRow(row.data());
        if (progress) progress->update(y + 1);
    }
}

namespace {

// `dir` without the slashes it may end in ("/" stays).
std::string directoryName(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// `path`'s last component without its extension.
std::string stem(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Searched after the directories are cut off, so a dot in their names does not matter.
    // "a.d/x.tar.gz" gives "x.tar", while ".scan" is kept whole because its only dot comes first.
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base;
}

// One job of a batch: skipped if --skip-existing finds its output there,
// else converted, with what the batch reports taken from its run.
void convertJob(const ManyFiles& many, const BatchJob& job, const ConvertOptions& options,
                BatchFileContext& context) {
    const std::vector<std::string> inputs =
        job.inputs.empty() ? std::vector<std::string>{job.in} : job.inputs;
    // An output that is an input is refused, not skipped as existing.
    for (const std::string& in : inputs) refuseSameFile(in, job.out);
    if (options.skipExisting && outputExists(job.out)) {
        context.skipped = true;
        return;
    }
    // Fresh for each job, so files converted at the same time do not mix their notes and counts.
    // If the conversion throws, the copying below is not reached and the context keeps its empty
    // notes and zero row count.
    RunState run;
    run.options = options;
    run.rows = context.rows;
    many.convert(inputs, job.out, run);
    context.notes = run.notes.texts();
    context.rowsWritten = run.rowsWritten;
    context.report = run.salvage.report(inputName(job.in));
    context.salvaged = run.salvage.filled() > 0;
}

}  // namespace

// A bad directory or a "-" among the inputs throws before any thread starts; a clash of output
// names fails only the job concerned.
int convertMany(const ManyFiles& many, const std::vector<std::string>& inputs,
                const std::string& dirArg, unsigned threads, const ConvertOptions& options) {
    const std::string dir = directoryName(dirArg);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw BadInput("-o " + dirArg,
                       "not a directory; -o names an existing directory to write into");
    for (const std::string& in : inputs)
        if (in == "-")
            throw BadInput(
                "-", "standard input cannot be one of many inputs; give it alone, without -o");

    // Outputs named after their inputs; a second input with the same name fails.
    std::vector<BatchJob> jobs;
    std::map<std::string, std::string> firstInput;  // output -> the input that makes it
    std::map<std::size_t, std::string> clashes;     // job -> the input that made its output first
    for (const std::string& in : inputs) {
        // For the root directory the prefix is dropped, giving "/x.tif" rather than "//x.tif".
        BatchJob job{in, (dir == "/" ? "" : dir) + "/" + stem(in) + "." + many.extension, {}};
        // emplace leaves an existing entry alone. If a/x.pnm and b/x.png both lead to out/x.tif,
        // job 1 is noted as clashing with a/x.pnm, and a third such input would name a/x.pnm too.
        const auto [it, fresh] = firstInput.emplace(job.out, in);
        if (!fresh) clashes[jobs.size()] = it->second;
        jobs.push_back(std::move(job));
    }
    BatchOptions report;
    report.json = options.json;
    const BatchResult result = runBatch(
        many.command, jobs, threads, report, [&](const BatchJob& job, BatchFileContext& context) {
            // The job's index comes from its address, which works because runBatch passes elements
            // of `jobs` itself, not copies. The map is only read once the workers run, so it needs
            // no lock.
            const auto clash = clashes.find(static_cast<std::size_t>(&job - jobs.data()));
            if (clash != clashes.end())
                throw BadInput(job.in, "would be written to " + job.out + " too (the output of " +
                                           clash->second + "); rename one of them");
            convertJob(many, job, options, context);
        });
    return result.exitCode();
}

int convertOne(const ManyFiles& many, const std::vector<std::string>& inputs,
               const std::string& out, const ConvertOptions& options) {
    if (options.json && isStandardOutput(out))
        throw BadInput(out == "-" ? "standard output" : out,
                       "carries the image; --json writes its lines there too: name an output file");
    // `inputs` is filled only for several files; for one, convertJob builds the list from `in`.
    BatchJob job{inputs.front(), out, inputs.size() > 1 ? inputs : std::vector<std::string>{}};
    BatchOptions report;
    report.json = options.json;
    report.single = true;
    const BatchResult result =
        runBatch(many.command, {job}, 1, report,
                 [&](const BatchJob& j, BatchFileContext& c) { convertJob(many, j, options, c); });
    return result.exitCode();
}

}  // namespace rowpack_tool
