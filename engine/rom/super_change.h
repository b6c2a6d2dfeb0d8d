#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/rom/block_rebuild.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

struct SuperChangeRequest {
    std::string Super;       // a plain super image, the caller's own work file
    std::string Output;      // the new plain super image
    std::string WorkFolder;  // ends with "/"; room for the partition taken out
    Ext4Changes Changes;     // its MaxImageBytes is worked out from the super image's groups
    StopSignal* Stop = nullptr;
    StepHandler OnStep{};
    // Hears of the partition's image once it is taken out, before anything in it changes.
    std::function<void(const std::string& partition, const std::string& image)> BeforeChange{};
};

// The partition that holds the applications ("system", else "system_a") taken out of a super
// image, changed like any system image of its file system, and written into a new super
// image with the source's geometry, groups and attributes (RepackSuper). The partition may
// grow by what its group and the device leave free. Every step is appended to steps.
bool ChangeSuperSystem(const SuperChangeRequest& request, std::vector<StepOutcome>& steps);

// The partition that holds the applications taken out of a plain super image into folder (a
// file named after it); "" when the image has none or it cannot be taken out.
std::string TakeOutSuperSystem(const std::string& super, const std::string& folder,
                               StopSignal* stop);

}  // namespace tolvin::block
