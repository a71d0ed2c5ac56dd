// Runs a fuzz target's LLVMFuzzerTestOneInput on saved inputs, without
// libFuzzer: every file named on the command line, and every regular file of
// every directory named there (not recursively), in name order. With no
// arguments it replays the target's own corpus directory. A broken check
// aborts; finding nothing to replay is an error too, so a missing corpus
// cannot pass unnoticed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& arg) {
    std::vector<fs::path> files;
    if (fs::is_directory(arg)) {
        for (const auto& entry : fs::directory_iterator(arg))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(arg)) {
        files.push_back(arg);
    } else {
        std::fprintf(stderr, "replay: no such file or directory: %s\n", arg.c_str());
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) args.push_back(ROWPACK_FUZZ_CORPUS);
    for (const std::string& a : args) {
        auto more = inputsOf(a);
        if (more.empty()) return 1;
        files.insert(files.end(), more.begin(), more.end());
    }
    for (const fs::path& f : files) {
        std::ifstream file(f, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 1;
        }
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", f.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replay: %zu inputs, no failure\n", files.size());
    return 0;
}
