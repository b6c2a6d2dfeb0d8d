#include "gui/wizard/wizard_choices.h"

#include <QFile>
#include <algorithm>

#include "engine/image/partition_bound.h"

namespace tolvin {
namespace {

// The engine takes paths as the bytes the system uses for them.
std::vector<std::string> ToNativePaths(const QStringList& paths) {
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        result.push_back(QFile::encodeName(path).toStdString());
    }
    return result;
}

}  // namespace

bool WizardChoices::MarksApply() const {
    return Removal.Wanted() && !RemovalRom.isEmpty() && Roms.contains(RemovalRom);
}

bool WizardChoices::DropMarksOfUnchosenRom() {
    if (RemovalRom.isEmpty() || Roms.contains(RemovalRom)) return false;
    const bool hadMarks = !Removal.Marked().isEmpty();
    Removal.Reset();
    RemovalRom.clear();
    return hadMarks;
}

JobInputs JobInputsFor(const WizardChoices& choices) {
    JobInputs inputs;
    inputs.PackagePaths = ToNativePaths(choices.Packages);
    QStringList privileged;
    for (const QString& path : choices.Privileged) {
        if (choices.Packages.contains(path)) privileged << path;
    }
    inputs.PrivilegedPackagePaths = ToNativePaths(privileged);
    inputs.ExtractLibraries = choices.ExtractLibraries;
    inputs.RomPaths = ToNativePaths(choices.Roms);
    // Each new package is read back as recovery will read it, so a broken one is told here
    // and not on the phone.
    inputs.CheckOutput = true;
    // Marks count only for the ROM they were made in, while it is still the one chosen.
    if (choices.MarksApply()) {
        for (const QString& entry : choices.Removal.Marked()) {
            inputs.RemovalEntries.push_back(entry.toStdString());
        }
    }
    inputs.RemovalList = choices.RemovalList;
    inputs.SystemPartitionBytes = choices.SystemPartitionBytes;
    inputs.ParallelRoms = choices.ParallelRoms;
    inputs.VerifyInstall = choices.VerifyInstall;
    return inputs;
}

std::uint64_t PartitionBytesFrom(const QString& text) {
    const QString trimmed = text.trimmed();
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
    }
    bool ok = false;
    const qulonglong bytes = trimmed.toULongLong(&ok);
    if (!ok || !block::IsPartitionSize(bytes)) return 0;
    return bytes;
}

JobOutline OutlineOf(const JobInputs& inputs) {
    JobOutline outline;
    outline.Packages = static_cast<int>(inputs.PackagePaths.size());
    outline.Roms = static_cast<int>(inputs.RomPaths.size());
    std::vector<std::string> removals = inputs.RemovalList;
    for (const std::string& entry : inputs.RemovalEntries) {
        std::string plain = entry;
        while (!plain.empty() && plain.front() == '/') plain.erase(0, 1);
        if (std::find(removals.begin(), removals.end(), plain) == removals.end()) {
            removals.push_back(plain);
        }
    }
    outline.Removals = static_cast<int>(removals.size());
    return outline;
}

}  // namespace tolvin
