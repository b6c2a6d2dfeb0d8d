#pragma once

class QString;
class QWidget;

namespace tolvin {

// What the start-up update check needs of the window it runs for.
class UpdateCheckHost {
public:
    virtual ~UpdateCheckHost() = default;

    // The window itself: owner of the update window and the failure box. The check lives no
    // longer than it.
    virtual QWidget* HostWindow() = 0;
    virtual void SetCaption(const QString& caption) = 0;
    // While the check waits for the server's answer the user's steps wait too; the window
    // stays responsive all the same.
    virtual void SetWaitingForUpdateCheck(bool waiting) = 0;
    // Ends the program: the window closes.
    virtual void CloseForUpdate() = 0;
    // True once the window closed: a late answer is no longer acted on.
    virtual bool HostClosed() const = 0;
};

}  // namespace tolvin
