/*
 * Keeps an updater-script's range hash checks true for the partitions a rebuild changes.
 * ReadScriptChecks comes first and hands on the script's text with the checks that matter.
 * RangeCheckUpdates then works on one partition at a time and needs the result of its write-back,
 * since the hash is taken over the blocks the new list writes. WriteScriptChecks puts the gathered
 * updates into that same text and writes it out. Failures are reported to the work's sink, while a
 * stop ends the reading or the hashing without a report.
 */
#include "engine/rom/script_checks.h"

#include <algorithm>

#include "engine/archive/archive_reading.h"
#include "engine/image/range_hash.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/rom/block_package.h"
#include "engine/rom/job_events.h"

namespace tolvin::block {

namespace {

void Tell(const RomWork& work, JobEventKind kind, std::string device = {}) {
    work.Sink.Report({.Kind = kind, .Subject = work.Rom.Name(), .Detail = std::move(device)});
}

}  // namespace

ScriptChecks ReadScriptChecks(const RomWork& work, const std::vector<std::string>& partitions) {
    ScriptChecks checks;
    const auto& files = work.Rom.Contents().Files();
    const auto entry = files.find(kUpdaterScriptEntry);
    if (entry == files.end()) return checks;
    std::optional<std::string> script;
    // The size in the package's listing is judged before anything is taken out. A script of
    // exactly 1048576 bytes is still read; one byte more leaves script unset and ends in the same
    // failure as a failed read.
    if (entry->second <= kMaxUpdaterScriptBytes) {
        script = ReadSmallEntry(work.Space, work.Rom.Path(), std::string(kUpdaterScriptEntry),
                                kMaxUpdaterScriptBytes, work.Stop);
    }
    if (!script) {
        if (!work.Stopped()) Tell(work, JobEventKind::UpdaterScriptUnreadable);
        checks.Ok = false;
        return checks;
    }
    // Reads through script, so it may be used only after the check for a missing one and before
    // the text is moved into the result.
    const auto changed = [&](const std::string& device) {
        return std::find(partitions.begin(), partitions.end(),
                         PartitionWrittenTo(*script, device)) != partitions.end();
    };
    // A call that names its device as text and writes another partition is no concern of
    // this rebuild; any other one might check the changed partition.
    for (const auto& call : FindUnreadRangeSha1(*script)) {
        if (!call.Device || changed(*call.Device)) {
            Tell(work, JobEventKind::RangeCheckUnknowable, call.Device.value_or(""));
            checks.Ok = false;
            return checks;
        }
    }
    for (auto& check : FindRangeChecks(*script)) {
        if (changed(check.Device.Text)) checks.Checks.push_back(std::move(check));
    }
    checks.Script = std::move(*script);
    return checks;
}

std::optional<std::vector<RangeCheckUpdate>> RangeCheckUpdates(const RomWork& work,
                                                               const ScriptChecks& checks,
                                                               const std::string& partition,
                                                               const std::string& imagePath,
                                                               const WriteBackResult& written) {
    std::vector<RangeCheckUpdate> updates;
    std::vector<const RangeCheck*> mine;
    for (const auto& check : checks.Checks) {
        if (PartitionWrittenTo(checks.Script, check.Device.Text) == partition) {
            mine.push_back(&check);
        }
    }
    if (mine.empty()) return updates;
    // What recovery leaves in those blocks is the image's data and zeros, in block order, as
    // the build's care map names them.
    const RangeSet care = written.NewBlocks.Union(written.ZeroBlocks);
    // One hash of the image serves all checks of this partition. With blocks 0 to 9 new, 10 and 11
    // zero and 12 to 19 only erased, it covers the first twelve.
    const auto sha1 = RangeSha1(imagePath, care, work.Stop);
    if (!sha1) {
        if (!work.Stopped()) Tell(work, JobEventKind::RangeCheckUnknowable, mine.front()->Device.Text);
        return std::nullopt;
    }
    for (const RangeCheck* check : mine) updates.push_back({*check, care.ToString(), *sha1});
    return updates;
}

bool WriteScriptChecks(const RomWork& work, const ScriptChecks& checks,
                       std::vector<RangeCheckUpdate> updates, const std::string& folder) {
    std::vector<std::string> devices;
    // Two checks of one device give a single event. The names are gathered here because updates is
    // moved away before the events are sent.
    for (const auto& update : updates) {
        if (std::find(devices.begin(), devices.end(), update.Check.Device.Text) == devices.end()) {
            devices.push_back(update.Check.Device.Text);
        }
    }
    const std::string path = folder + std::string(kUpdaterScriptEntry);
    // The folder is joined as it stands, so it must end with "/".
    if (!MakeFolderTree(FolderPart(path)) ||
        !WriteWholeFile(path, WithRangeChecks(checks.Script, std::move(updates)))) {
        const std::string name = FileNamePart(path);
        ReportStep(work.Sink, {BlockStep::WriteBack, BlockFailure::Io, name, {}}, name);
        return false;
    }
    for (const auto& device : devices) Tell(work, JobEventKind::RangeCheckRewritten, device);
    return true;
}

}  // namespace tolvin::block
