#pragma once

#include <string>
#include <vector>

namespace tolvin {

// The names a job writes to in NewRom, held against other runs of the program on the same
// workspace. Two runs that both wrote NewRom/update.zip would both say they succeeded while
// one result is lost; so the names a running job is going to write are recorded in
// NewRom/.tolvin-names, read and written only under an exclusive flock of that file. A run
// that finds a name held by a run still going takes the next free numbered name. Records of
// runs that are gone (OwnerIsGone) are dropped, so a later run on its own still replaces an
// earlier output, as it always has.
class OutputReservation {
public:
    // One output of the job, in the order of its ROMs.
    struct Output {
        std::string Name;
        // The name this ROM would have had, when another running job holds it; empty otherwise.
        std::string HeldElsewhere;
    };

    // Decides the names for romPaths (as OutputNamesFor, then past the names other running
    // jobs hold) and records them. Without a usable registry (a folder that cannot be
    // written) the names are those of OutputNamesFor and nothing is recorded.
    OutputReservation(std::string outputFolder, const std::vector<std::string>& romPaths);
    // Gives the names up again, under the lock.
    ~OutputReservation();
    OutputReservation(const OutputReservation&) = delete;
    OutputReservation& operator=(const OutputReservation&) = delete;

    const std::vector<Output>& Outputs() const { return outputs_; }

private:
    std::string outputFolder_;
    std::vector<Output> outputs_;
    std::string token_;  // what marks this job's records; empty when none were made
};

}  // namespace tolvin
