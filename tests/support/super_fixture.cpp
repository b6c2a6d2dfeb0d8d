/*
 * Runs the Python script through RunTool, one subcommand per function, and turns its exit code
 * into a thrown error or an empty text.
 */
#include "tests/support/super_fixture.h"

#include <stdexcept>

#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::testing {

namespace {

// The script's path must come before its arguments, as python3 takes the first one as the program
// to run.
int RunScript(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), TOLVIN_MAKE_SUPER);
    return RunTool("python3", args, output);
}

}  // namespace

void WriteSuperWithScript(const std::vector<std::string>& args) {
    std::vector<std::string> all{"write"};
    all.insert(all.end(), args.begin(), args.end());
    if (RunScript(all) != 0) throw std::runtime_error("make_super.py write failed");
}

// Output printed before a failure is dropped, so a partial description never reaches the test.
std::string DescribeSuperWithScript(const std::string& image) {
    std::string lines;
    return RunScript({"read", "--in", image}, &lines) == 0 ? lines : std::string();
}

std::string ExtractWithScript(const std::string& image, const std::string& partition,
                              const std::string& scratchPath) {
    if (RunScript({"extract", "--in", image, "--name", partition, "--out", scratchPath}) != 0) {
        throw std::runtime_error("make_super.py extract failed");
    }
    // The bytes come back by way of scratchPath, which stays on disk afterwards.
    return ReadFile(scratchPath);
}

}  // namespace tolvin::testing
