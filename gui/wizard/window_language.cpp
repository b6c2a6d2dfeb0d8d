/*
 * Derives a window language from the locale variables and installs the one translation catalogue
 * that language needs. Constructing a WindowTranslation, which needs the application object to
 * exist, loads the catalogue and records the language in a file-wide variable; destroying it
 * undoes both. CurrentWindowLanguage only reads that variable.
 */
#include "gui/wizard/window_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

namespace tolvin {

QString MessagesLocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        // A variable set to an empty string counts as unset, so the next one decides.
        if (!value.isEmpty()) return value;
    }
    return {};
}

WindowLanguage LanguageForLocale(const QString& messagesLocale) {
    // The language is what comes before the territory, the codeset and the modifier.
    QString language = messagesLocale;
    // Cuts at whichever separator comes first: "C.UTF-8" becomes "C", hence Chinese. The
    // comparison below is exact and case-sensitive.
    const qsizetype end = language.indexOf(QRegularExpression(QStringLiteral("[_.@]")));
    if (end >= 0) language.truncate(end);
    return language == QLatin1String("en") ? WindowLanguage::English : WindowLanguage::Chinese;
}

namespace {
WindowLanguage installed = WindowLanguage::Chinese;
}  // namespace

WindowLanguage CurrentWindowLanguage() {
    return installed;
}

WindowTranslation::WindowTranslation(WindowLanguage language) : language_(language) {
    installed = language;
    if (language == WindowLanguage::English) {
        // The window's texts are written in Chinese; Qt's own texts are English already.
        complete_ = Install(QStringLiteral("tolvin_en"), QStringLiteral(":/i18n"));
    } else {
        complete_ =
            Install(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    }
}

WindowTranslation::~WindowTranslation() {
    installed = WindowLanguage::Chinese;
    // Install fills at most one of the two pointers, so the other is null here.
    for (const auto& translator : {own_.get(), qt_.get()}) {
        if (translator != nullptr) QCoreApplication::removeTranslator(translator);
    }
}

bool WindowTranslation::Install(const QString& name, const QString& folder) {
    auto translator = std::make_unique<QTranslator>();
    // On failure the local unique_ptr deletes the translator and both members stay null.
    if (!translator->load(name, folder) || !QCoreApplication::installTranslator(translator.get())) {
        return false;
    }
    (name.startsWith(QLatin1String("qt_")) ? qt_ : own_) = std::move(translator);
    return true;
}

}  // namespace tolvin
