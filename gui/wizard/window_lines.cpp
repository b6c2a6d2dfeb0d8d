#include "gui/wizard/window_lines.h"

#include <QCoreApplication>

#include "gui/wizard/window_language.h"
#include "services/event_lines.h"

namespace tolvin {

std::optional<QString> WindowLineFor(const JobEvent& event) {
    const auto said = SaidFor(event);
    if (!said) return std::nullopt;
    const bool english = CurrentWindowLanguage() == WindowLanguage::English;
    const std::string context(kLinesContext);
    return QString::fromStdString(said->Render([&](const Sentence& sentence) {
        if (english) return std::string(sentence.English);
        const std::string source(sentence.Source);
        return QCoreApplication::translate(context.c_str(), source.c_str()).toStdString();
    }));
}

}  // namespace tolvin
