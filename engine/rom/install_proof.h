#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/image/ext4_tree.h"
#include "engine/install/install_verdict.h"
#include "engine/rom/rom_work.h"

namespace tolvin {

// The proof that a rebuilt package installs as the job meant it to: the source package and the
// new one are installed the same way in an emulated recovery (file-based ones as a tree of
// paths read from their listings, block-based ones into image files) and what they leave is
// compared path by path. One verdict line per ROM; a package whose install fails or leaves
// what the job did not make is not kept.
class InstallProof {
public:
    InstallProof(const RomWork& work, const RebuildChanges& changes);

    // Installs both and compares them, and says the verdict. False: the new package must not
    // replace the output (its install fails, it leaves a change the job did not make, or a
    // stop came). A proof that cannot be made (no room, a package that runs its own
    // installer) is said and lets the package through.
    bool Check(const std::string& newPackage, const std::vector<ArchiveEntry>* listing);

    // Reads the tree of the source's partition image the rebuild unpacked, before it changes
    // it: the source's install takes it instead of writing that partition again.
    void ReadSourceImage(const std::string& partition, const std::string& imagePath);

    // Writes the report beside the output (and its JSON twin when asked), once the output is
    // in place; when no proof was made (no room), the earlier output's reports go.
    void WriteReports() const;

private:
    const RomWork& work_;
    const RebuildChanges& changes_;
    std::optional<install::InstallVerdict> verdict_;
    std::map<std::string, block::ImageTree> sourceTrees_;
    double sourceReadSeconds_ = 0;
};

// The report files of an output: "<output>.report.txt" and "<output>.report.json".
std::string ReportTextPath(const std::string& outputPath);
std::string ReportJsonPath(const std::string& outputPath);
// Removes the reports beside an output, once a new output unproven by them took its place:
// they spoke of the earlier one.
void RemoveReports(const std::string& outputPath);

}  // namespace tolvin
