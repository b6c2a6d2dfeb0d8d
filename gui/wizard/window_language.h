#pragma once

#include <QString>
#include <memory>

class QTranslator;

namespace tolvin {

// The one language a window speaks, its own texts and Qt's (file dialogs, message box
// buttons) alike: English under an English locale, else Chinese, the program's own language.
enum class WindowLanguage { Chinese, English };

// The locale that decides the language of messages, as POSIX orders it: LC_ALL, then
// LC_MESSAGES, then LANG; empty when none is set.
QString MessagesLocaleFromEnvironment();

// "en", "en_GB.UTF-8", "en_US@euro": English; everything else, "C", "POSIX" and none at all
// included: Chinese.
WindowLanguage LanguageForLocale(const QString& messagesLocale);

// The language of the window's translation installed now; Chinese when none is.
WindowLanguage CurrentWindowLanguage();

// The translations of one language, installed into the application while it lives.
class WindowTranslation {
public:
    explicit WindowTranslation(WindowLanguage language);
    ~WindowTranslation();
    WindowTranslation(const WindowTranslation&) = delete;
    WindowTranslation& operator=(const WindowTranslation&) = delete;

    WindowLanguage Language() const { return language_; }
    // False when a translation the language needs could not be loaded: its texts then show
    // as their source texts.
    bool Complete() const { return complete_; }

private:
    bool Install(const QString& name, const QString& folder);

    WindowLanguage language_;
    bool complete_ = true;
    std::unique_ptr<QTranslator> own_;
    std::unique_ptr<QTranslator> qt_;
};

}  // namespace tolvin
