#include "gui/wizard/removal_model.h"

namespace tolvin {

void RemovalModel::Reset() {
    phase_ = Phase::Off;
    found_.clear();
    marked_.clear();
}

void RemovalModel::StartScan() {
    Reset();
    phase_ = Phase::Scanning;
}

void RemovalModel::AddFound(const QString& entry) {
    // A scan's report after its end, or after the user left step 2, belongs to no list.
    if (phase_ == Phase::Scanning) found_.append(entry);
}

void RemovalModel::EndScan() {
    if (phase_ != Phase::Scanning) return;
    phase_ = found_.isEmpty() ? Phase::NothingFound : Phase::Marking;
}

void RemovalModel::Mark(const QString& entry) {
    if (phase_ == Phase::Marking) marked_.append(entry);
}

}  // namespace tolvin
