#include "gui/wizard/wizard_layout.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <initializer_list>

#include "gui/wizard/dialog_units.h"
#include "gui/wizard/eliding_label.h"
#include "gui/wizard/file_view.h"
#include "gui/wizard/job_panel.h"
#include "gui/wizard/wizard_texts.h"

namespace tolvin {
namespace {

namespace texts = wizard_texts;

// Grows rect to at least size, keeping its centre.
QRect GrowAroundCentre(const QRect& rect, const QSize& size) {
    QRect grown = rect;
    if (size.width() > rect.width()) {
        grown.setLeft(rect.left() - (size.width() - rect.width()) / 2);
        grown.setWidth(size.width());
    }
    if (size.height() > rect.height()) {
        grown.setTop(rect.top() - (size.height() - rect.height()) / 2);
        grown.setHeight(size.height());
    }
    return grown;
}

// The size the button needs for the longest of the captions it will ever show.
QSize ButtonSizeFor(QPushButton* button, const QStringList& captions) {
    const QString current = button->text();
    QSize needed;
    for (const QString& caption : captions) {
        button->setText(caption);
        needed = needed.expandedTo(button->sizeHint());
    }
    button->setText(current);
    return needed;
}

template <typename Control>
Control* Named(Control* control, const char* name) {
    control->setObjectName(QLatin1String(name));
    return control;
}

WizardControls CreateControls(QDialog& window, const QFont& wizardFont) {
    WizardControls c;
    // Created in tab order: Select, Previous, Next, Finish, the file view, the status list.
    c.Select = Named(new QPushButton(texts::SelectApkButton(), &window), "SelectButton");
    c.Previous = Named(new QPushButton(texts::PreviousButton(), &window), "PreviousButton");
    c.StepCaption = Named(new ElidingLabel(&window), "StepCaption");
    c.StepCaption->setAlignment(Qt::AlignCenter);
    c.StepCaption->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    c.StepCaption->setLineWidth(2);
    c.ListLabel = Named(new ElidingLabel(&window), "ListLabel");
    c.ListLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    c.Next = Named(new QPushButton(texts::NextButton(), &window), "NextButton");
    c.Finish = Named(new QPushButton(texts::FinishButton(), &window), "FinishButton");
    c.Files = Named(new FileView(&window), "FileView");
    c.StatusList = Named(new QListWidget(&window), "StatusList");
    c.StatusList->setSortingEnabled(false);
    c.StatusList->setUniformItemSizes(true);
    c.StatusList->setFont(wizardFont);
    c.StatusList->hide();
    c.Scan = Named(new ScanStrip(wizardFont, &window), "ScanStrip");
    c.Scan->hide();
    c.Job = Named(new JobPanel(wizardFont, &window), "JobPanel");
    c.Job->hide();
    c.ExtractLibraries =
        Named(new QCheckBox(texts::ExtractLibrariesOption(), &window), "ExtractLibrariesBox");
    c.ExtractLibraries->setChecked(true);
    c.ExtractLibraries->setFont(wizardFont);

    for (QWidget* control : std::initializer_list<QWidget*>{c.Select, c.Previous, c.StepCaption,
                                                            c.ListLabel, c.Next, c.Finish}) {
        control->setFont(wizardFont);
    }
    // No button is the default one: Enter on a focused button presses it, Enter elsewhere
    // does nothing.
    for (QPushButton* button : {c.Select, c.Previous, c.Next, c.Finish}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    QWidget::setTabOrder(c.Select, c.ExtractLibraries);
    QWidget::setTabOrder(c.ExtractLibraries, c.Previous);
    QWidget::setTabOrder(c.Previous, c.Next);
    QWidget::setTabOrder(c.Next, c.Finish);
    QWidget::setTabOrder(c.Finish, c.Files);
    QWidget::setTabOrder(c.Files, c.StatusList);
    auto* cancel = c.Job->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    auto* openFolder = c.Job->findChild<QPushButton*>(QStringLiteral("OpenFolderButton"));
    QWidget::setTabOrder(c.StatusList, cancel);
    QWidget::setTabOrder(cancel, openFolder);
    return c;
}

// Splits the list area into the list on top and a strip of the given height below it.
void SplitListArea(const QRect& area, int stripHeight, int gap, QRect& list, QRect& strip) {
    list = area;
    list.setBottom(area.bottom() - stripHeight - gap);
    strip = QRect(area.left(), list.bottom() + 1 + gap, area.width(), stripHeight);
}

void LayOut(QDialog& window, WizardControls& c, const QFont& wizardFont) {
    const DialogUnits units(window.font());
    window.setFixedSize(units.X(465), units.Y(275));

    // The window's texts are drawn larger than the font the layout is measured in, so each
    // control grows where its text needs more room than the layout gives it.
    const QRect listArea = units.ToPixels(7, 63, 451, 178);
    QRect select = units.ToPixels(333, 39, 125, 20);
    const QSize selectNeeded =
        ButtonSizeFor(c.Select, {texts::SelectApkButton(), texts::SelectRomButton()});
    // Some air around the longest caption, so the ellipsis does not touch the edge.
    const int selectWidth = selectNeeded.width() + units.X(4);
    if (selectWidth > select.width()) {
        select.setLeft(select.right() + 1 - selectWidth);
    }
    select = GrowAroundCentre(select, QSize(select.width(), selectNeeded.height()));

    const int textHeight = QFontMetrics(wizardFont).height();
    QRect label = units.ToPixels(7, 44, 292, 14);
    label.setRight(std::min(label.right(), select.left() - units.X(4)));
    label = GrowAroundCentre(label, QSize(label.width(), textHeight));

    QRect caption = units.ToPixels(7, 7, 451, 26);
    caption = GrowAroundCentre(caption, QSize(caption.width(), textHeight + 8));

    const QSize buttonNeeded = ButtonSizeFor(
        c.Previous, {texts::PreviousButton(), texts::NextButton(), texts::FinishButton()});
    c.Select->setGeometry(select);
    c.Previous->setGeometry(GrowAroundCentre(units.ToPixels(7, 245, 117, 23), buttonNeeded));
    c.StepCaption->setGeometry(caption);
    c.ListLabel->setGeometry(label);
    c.Next->setGeometry(GrowAroundCentre(units.ToPixels(341, 245, 117, 23), buttonNeeded));
    c.Finish->setGeometry(GrowAroundCentre(units.ToPixels(174, 245, 117, 23), buttonNeeded));
    c.Files->setGeometry(listArea);
    c.StatusList->setGeometry(listArea);

    c.ListArea = listArea;
    const int gap = units.Y(3);
    QRect strip;
    SplitListArea(listArea, c.Scan->NeededHeight(), gap, c.ListAboveScan, strip);
    c.Scan->setGeometry(strip);
    SplitListArea(listArea, c.Job->NeededHeight(), gap, c.ListAboveJob, strip);
    c.Job->setGeometry(strip);
    SplitListArea(listArea, c.ExtractLibraries->sizeHint().height(), gap, c.ListAboveOption, strip);
    c.ExtractLibraries->setGeometry(strip);
}

}  // namespace

WizardControls BuildWizardLayout(QDialog& window, const QFont& wizardFont) {
    window.setWindowTitle(texts::WindowCaption());
    // A fixed-size window: title bar, system menu, minimise and close, no maximise.
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    window.setFont(ShellDialogFont());
    // Files and ROM packages dragged from a file manager are taken as the picker takes them.
    window.setAcceptDrops(true);
    WizardControls controls = CreateControls(window, wizardFont);
    LayOut(window, controls, wizardFont);
    return controls;
}

}  // namespace tolvin
