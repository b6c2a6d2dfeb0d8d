#pragma once

#include <QString>
#include <QStringList>

namespace tolvin {

// What to remove from the single ROM package of step 2. The applications the scan found and
// the ones the user marked for removal are two lists: the finds decide whether there is
// anything to mark, the marks are what the job removes. Marking opens only when the scan has
// ended with finds, so no mark is ever made against a list that is still growing.
class RemovalModel {
public:
    enum class Phase {
        Off,           // no removal asked for (the question unasked or answered No)
        Scanning,      // Yes: the scan runs and reports its finds
        Marking,       // the scan found applications; the user marks some
        NothingFound,  // the scan found nothing: no removal after all
    };

    Phase CurrentPhase() const { return phase_; }
    bool Scanning() const { return phase_ == Phase::Scanning; }
    bool MarkingOpen() const { return phase_ == Phase::Marking; }
    // Whether the user asked for a removal that may still happen: during the scan and while
    // marking.
    bool Wanted() const { return phase_ == Phase::Scanning || phase_ == Phase::Marking; }

    // Entering step 2, or No to the question: nothing found, nothing marked.
    void Reset();
    // Yes to the question: a new scan, with no finds and no marks yet.
    void StartScan();
    // An application entry the scan reported, as it reported it.
    void AddFound(const QString& entry);
    // The scan's end: to Marking with finds, to NothingFound without.
    void EndScan();
    // Marks entry for removal; ignored unless marking is open.
    void Mark(const QString& entry);

    const QStringList& Found() const { return found_; }
    const QStringList& Marked() const { return marked_; }

private:
    Phase phase_ = Phase::Off;
    QStringList found_;
    QStringList marked_;
};

}  // namespace tolvin
