#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/rom/job_inputs.h"
#include "gui/wizard/removal_model.h"

namespace tolvin {

// Everything the user chose in steps 1 and 2, kept apart from the pages that show it so it
// survives going back and forth between the steps and can be turned into a job without a
// widget.
struct WizardChoices {
    // Step 1: applications and libraries, those of them that go to priv-app, and whether the
    // applications' native libraries are taken out for each ROM's device.
    QStringList Packages;
    QStringList Privileged;
    bool ExtractLibraries = true;
    // The package name each chosen application's manifest states, read once when it is
    // chosen; absent when it could not be read.
    QHash<QString, QString> PackageNames;

    // Step 2: the ROM packages, and for a single one its applications and the marks on them.
    QStringList Roms;
    RemovalModel Removal;
    // The ROM whose applications Removal holds: marks are about this package only.
    QString RemovalRom;
    // A loaded removal list, applied to every ROM, and the file it came from.
    std::vector<std::string> RemovalList;
    QString RemovalListFile;

    // The system partition's size in bytes as the user gives it; 0: as each ROM tells.
    std::uint64_t SystemPartitionBytes = 0;
    // How many ROMs the job works on at once; 0: one per core.
    int ParallelRoms = 0;
    // Whether each new package and its source are installed in an emulated recovery and
    // compared before the ROM counts as done.
    bool VerifyInstall = true;

    // Where the new packages go.
    QString OutputFolder;

    // True when the marks belong to a ROM that is still chosen.
    bool MarksApply() const;
    // Forgets the marks and the finds when their ROM was taken out of the list. True when
    // marks were dropped.
    bool DropMarksOfUnchosenRom();
};

// What the job is asked to do for these choices: the chosen files as the system's bytes,
// priv-app marks only for chosen applications, the marks of a still chosen ROM, the loaded
// list, each new package checked as recovery will read it, and its install proven unless the
// user turned that off.
JobInputs JobInputsFor(const WizardChoices& choices);

// The bytes typed in the system partition's size field: a whole number from one block to the
// largest image Tolvin makes; 0 for an empty field or anything else.
std::uint64_t PartitionBytesFrom(const QString& text);

// The numbers of the last look before a job: packages, ROMs and removals asked for.
struct JobOutline {
    int Packages = 0;
    int Roms = 0;
    int Removals = 0;
};
JobOutline OutlineOf(const JobInputs& inputs);

}  // namespace tolvin
