#pragma once

#include <functional>

#include "engine/os/workspace.h"
#include "engine/rom/job_inputs.h"

namespace tolvin {

class JobEventSink;
class RomStops;
class StopSignal;

// Sends the usage count once per job; empty when counting is off.
using UsageReporter = std::function<void()>;

struct JobOutcome {
    int RomsSucceeded = 0;
    int RomsFailed = 0;    // rejected, refused, failed or not done because of a stop
    int StepsFailed = 0;   // package copies and removals that failed, in any ROM
    bool Refused = false;  // a work folder could not be used; nothing was begun
    bool AllSucceeded() const { return !Refused && RomsFailed == 0 && StepsFailed == 0; }
};

// The whole pre-install job: stages the packages, checks and rebuilds each ROM package (as many
// side by side as inputs.ParallelRoms asks, each event marked with its ROM), reports every step
// as an event, sends the usage count, cleans up and reports JobDone last. Events come one at a
// time, from the calling thread or a ROM's. romStops, when given, stops one ROM alone; stop
// stops them all. pauseMs is a pause before the first step: the window gives its user a second
// to see the job page come up and to press Cancel before anything is written; a stop during
// the pause ends the job with nothing done. The command line passes 0.
JobOutcome PreinstallJob(const Workspace& workspace, const JobInputs& inputs, JobEventSink& sink,
                         const UsageReporter& reportUsage, StopSignal* stop = nullptr,
                         int pauseMs = 1000, RomStops* romStops = nullptr);

}  // namespace tolvin
