/*
 * Builds the wizard's three pages: the one for packages, the one for ROMs and the one that follows
 * the job. Each constructor creates its controls as children of the page, with object name and
 * font set, then stacks them in a column without margins; the first two also fix the tab order. No
 * signals are connected here, and the scan strip, the scan lines and the job panel start hidden,
 * so showing them is up to the code that uses the pages. Names such as "ListLabel" and
 * "SelectButton" recur, so a lookup by name has to start from the page meant.
 */
#include "gui/wizard/wizard_pages.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "engine/job/rom_batch.h"
#include "gui/wizard/eliding_label.h"
#include "gui/wizard/file_view.h"
#include "gui/wizard/job_panel.h"
#include "gui/wizard/wizard_texts.h"

namespace tolvin {
namespace {

namespace texts = wizard_texts;

// Returns the pointer it was given with its own type, so a control can be created, named and given
// its font within one member initializer.
template <typename Control>
Control* Named(Control* control, const char* name, const QFont& font) {
    control->setObjectName(QLatin1String(name));
    control->setFont(font);
    return control;
}

// No button is the default one: Enter on a focused button presses it, Enter elsewhere does
// nothing.
QPushButton* PlainButton(const QString& text, const char* name, const QFont& font,
                         QWidget* parent) {
    auto* button = Named(new QPushButton(text, parent), name, font);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The label over a file list, with the Select button beside it. The button is as wide as the
// longer of its two captions, so it does not jump between the steps.
QHBoxLayout* ListHeader(ElidingLabel* label, QPushButton* select) {
    label->SetWraps(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A button's size hint follows its current text, so both captions are set in turn, the larger
    // hint is kept and the original caption is put back. The font must already be set, which
    // PlainButton does.
    QSize needed;
    const QString current = select->text();
    for (const QString& caption : {texts::SelectApkButton(), texts::SelectRomButton()}) {
        select->setText(caption);
        needed = needed.expandedTo(select->sizeHint());
    }
    select->setText(current);
    // Two "x" widths are added as air: hints of 120 and 150 pixels with an "x" of 9 give a minimum
    // of 168.
    select->setMinimumWidth(needed.width() +
                            select->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 2);
    // The row has no parent yet; it gets its owner when the caller adds it to the page's column.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label, 1);
    // Bottom alignment keeps the button beside the label's last line when the label wraps.
    row->addWidget(select, 0, Qt::AlignBottom);
    return row;
}

QVBoxLayout* PageColumn(QWidget* page) {
    // Constructing the layout with the page installs it there. A widget holds one layout, so this
    // is called once for a page.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

}  // namespace

PackagesPage::PackagesPage(const QFont& textFont, QWidget* parent)
    : QWidget(parent),
      ListLabel(Named(new ElidingLabel(this), "ListLabel", textFont)),
      Select(PlainButton(texts::SelectApkButton(), "SelectButton", textFont, this)),
      Files(Named(new FileView(this), "FileView", textFont)),
      ExtractLibraries(Named(new QCheckBox(texts::ExtractLibrariesOption(), this),
                             "ExtractLibrariesBox", textFont)) {
    // Matches the default of WizardChoices::ExtractLibraries; change both together.
    ExtractLibraries->setChecked(true);
    ExtractLibraries->setToolTip(texts::ExtractLibrariesTip());
    setObjectName(QStringLiteral("PackagesPage"));
    auto* column = PageColumn(this);
    column->addLayout(ListHeader(ListLabel, Select));
    column->addWidget(Files, 1);
    column->addWidget(ExtractLibraries);
    // Tab goes from the button to the option and then to the list, although the option is drawn
    // below the list.
    setTabOrder(Select, ExtractLibraries);
    setTabOrder(ExtractLibraries, Files);
}

RomsPage::RomsPage(const QFont& textFont, QWidget* parent)
    : QWidget(parent),
      ListLabel(Named(new ElidingLabel(this), "ListLabel", textFont)),
      Select(PlainButton(texts::SelectRomButton(), "SelectButton", textFont, this)),
      Files(Named(new FileView(this), "FileView", textFont)),
      Scan(Named(new ScanStrip(textFont, this), "ScanStrip", textFont)),
      ScanLines(Named(new QListWidget(this), "ScanLines", textFont)),
      SystemSizeLabel(
          Named(new QLabel(texts::SystemSizeLabel(), this), "SystemSizeLabel", textFont)),
      SystemSize(Named(new QLineEdit(this), "SystemSizeEdit", textFont)),
      ParallelRomsLabel(
          Named(new QLabel(texts::ParallelRomsLabel(), this), "ParallelRomsLabel", textFont)),
      ParallelRoms(Named(new QSpinBox(this), "ParallelRomsSpin", textFont)),
      VerifyInstall(
          Named(new QCheckBox(texts::VerifyInstallOption(), this), "VerifyInstallCheck", textFont)),
      Outline(Named(new ElidingLabel(this), "JobOutlineLabel", textFont)) {
    Scan->hide();
    // Digits only, as many as the largest image Tolvin makes has.
    SystemSize->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,11}")), this));
    // The validator limits characters and length, not the value. PartitionBytesFrom does the range
    // check and returns 0 for a size that does not fit.
    SystemSize->setPlaceholderText(texts::SystemSizePlaceholder());
    SystemSize->setToolTip(texts::SystemSizeTip());
    SystemSizeLabel->setToolTip(texts::SystemSizeTip());
    SystemSizeLabel->setBuddy(SystemSize);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->addWidget(SystemSizeLabel);
    sizeRow->addWidget(SystemSize, 1);
    // The range starts at 1, while 0 in WizardChoices::ParallelRoms means one per core. The box
    // would clamp a 0 to 1, so that default has to be turned into a real number before it is
    // shown.
    ParallelRoms->setRange(1, kMaxParallelRoms);
    ParallelRoms->setToolTip(texts::ParallelRomsTip());
    ParallelRomsLabel->setToolTip(texts::ParallelRomsTip());
    ParallelRomsLabel->setBuddy(ParallelRoms);
    sizeRow->addSpacing(ParallelRoms->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 2);
    sizeRow->addWidget(ParallelRomsLabel);
    sizeRow->addWidget(ParallelRoms);
    VerifyInstall->setChecked(true);
    VerifyInstall->setToolTip(texts::VerifyInstallTip());
    ScanLines->hide();
    ScanLines->setWordWrap(true);
    // About four lines of text, so 80 pixels at a line height of 20; longer output scrolls instead
    // of taking room from the file list.
    ScanLines->setMaximumHeight(ScanLines->fontMetrics().height() * 4);
    Outline->SetWraps(true);
    setObjectName(QStringLiteral("RomsPage"));
    auto* column = PageColumn(this);
    column->addLayout(ListHeader(ListLabel, Select));
    // The file list alone has a stretch factor, so it takes the spare height when the page grows.
    column->addWidget(Files, 1);
    column->addWidget(Scan);
    column->addWidget(ScanLines);
    column->addLayout(sizeRow);
    column->addWidget(VerifyInstall);
    column->addWidget(Outline);
    // Each call starts from the control the previous one ended with, so a new control has to be
    // linked in on both sides. Hidden scan lines are passed over by Tab.
    setTabOrder(Select, Files);
    setTabOrder(Files, ScanLines);
    setTabOrder(ScanLines, SystemSize);
    setTabOrder(SystemSize, ParallelRoms);
    setTabOrder(ParallelRoms, VerifyInstall);
}

JobPage::JobPage(const QFont& textFont, QWidget* parent)
    : QWidget(parent),
      ListLabel(Named(new ElidingLabel(this), "ListLabel", textFont)),
      StatusList(Named(new QListWidget(this), "StatusList", textFont)),
      Job(Named(new JobPanel(textFont, this), "JobPanel", textFont)) {
    // Lines stay in the order they are added, which is the order of the job's events.
    StatusList->setSortingEnabled(false);
    // Long lines wrap, so a path at the end of a line is read whole at any width.
    StatusList->setWordWrap(true);
    StatusList->setTextElideMode(Qt::ElideNone);
    Job->hide();
    ListLabel->SetWraps(true);
    // This page sets its label text itself, while the two others leave theirs empty to be filled
    // from outside. The index counts from zero, so 2 is the third step.
    ListLabel->SetFullText(texts::ListLabel(2));
    setObjectName(QStringLiteral("JobPage"));
    auto* column = PageColumn(this);
    column->addWidget(ListLabel);
    column->addWidget(StatusList, 1);
    column->addWidget(Job);
}

}  // namespace tolvin
