#include "gui/wizard/job_panel.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "gui/wizard/eliding_label.h"
#include "gui/wizard/wizard_texts.h"

namespace tolvin {
namespace {

namespace texts = wizard_texts;

template <typename Control>
Control* Named(Control* control, const char* name) {
    control->setObjectName(QLatin1String(name));
    return control;
}

QString Duration(std::chrono::seconds duration) {
    return QString::fromStdString(FormatDuration(duration));
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

}  // namespace

JobPanel::JobPanel(const QFont& textFont, QWidget* parent)
    : QWidget(parent),
      romLabel_(Named(new ElidingLabel(this), "JobRomLabel")),
      bar_(Named(new QProgressBar(this), "JobProgressBar")),
      cancel_(Named(new QPushButton(texts::CancelButton(), this), "CancelButton")),
      openFolder_(
          Named(new QPushButton(texts::OpenOutputFolderButton(), this), "OpenFolderButton")),
      timeLabel_(Named(new ElidingLabel(this), "JobTimeLabel")),
      folderLabel_(Named(new ElidingLabel(this), "OutputFolderLabel")) {
    for (QWidget* part : std::initializer_list<QWidget*>{romLabel_, cancel_, openFolder_,
                                                         timeLabel_, folderLabel_}) {
        part->setFont(textFont);
    }
    bar_->setRange(0, 1000);
    bar_->setTextVisible(true);
    bar_->setFormat(QStringLiteral("%p%"));
    folderLabel_->SetElideMode(Qt::ElideMiddle);
    for (QPushButton* button : {cancel_, openFolder_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The wider of the two captions, so the bar does not jump when one replaces the other.
    const int buttonWidth = std::max(cancel_->sizeHint().width(), openFolder_->sizeHint().width()) +
                            cancel_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 2;
    cancel_->setFixedWidth(buttonWidth);
    openFolder_->setFixedWidth(buttonWidth);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    grid->addWidget(romLabel_, 0, 0, 1, 2);
    grid->addWidget(bar_, 1, 0);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(cancel_);
    buttons->addWidget(openFolder_);
    grid->addLayout(buttons, 1, 1);
    grid->addWidget(timeLabel_, 2, 0, 1, 2);
    grid->addWidget(folderLabel_, 2, 0, 1, 2);
    grid->setColumnStretch(0, 1);

    connect(cancel_, &QPushButton::clicked, this, &JobPanel::CancelClicked);
    connect(openFolder_, &QPushButton::clicked, this, &JobPanel::OpenFolderClicked);
    clockTick_.setInterval(1000);
    connect(&clockTick_, &QTimer::timeout, this, &JobPanel::ShowTime);
    Clear();
}

int JobPanel::NeededHeight() const {
    // Measured on the texts the rows will hold, not on the empty labels of a new panel.
    const int textRow = romLabel_->fontMetrics().height() + 2;
    const int buttonRow = std::max({bar_->sizeHint().height(), cancel_->sizeHint().height(),
                                    openFolder_->sizeHint().height()});
    return 2 * textRow + buttonRow + 2 * 2;
}

void JobPanel::Clear() {
    clockTick_.stop();
    progress_.Start(Clock::now());
    outputFolder_.clear();
    romLabel_->SetFullText(QString());
    SetTextColour(romLabel_, palette().color(QPalette::WindowText));
    bar_->setValue(0);
    bar_->hide();
    cancel_->hide();
    openFolder_->hide();
    timeLabel_->SetFullText(QString());
    folderLabel_->SetFullText(QString());
    folderLabel_->hide();
    timeLabel_->show();
}

void JobPanel::Begin() {
    Clear();
    romLabel_->SetFullText(texts::Preparing());
    bar_->show();
    cancel_->setText(texts::CancelButton());
    cancel_->setEnabled(true);
    cancel_->show();
    ShowTime();
    clockTick_.start();
}

void JobPanel::ShowStopping() {
    cancel_->setEnabled(false);
    cancel_->setText(texts::Stopping());
}

void JobPanel::OnEvent(const JobEvent& event) {
    if (event.Kind == JobEventKind::JobSummary) {
        outputFolder_ = QString::fromStdString(event.Subject);
    }
    if (progress_.OnEvent(event, Clock::now())) {
        ShowProgress();
    }
    if (event.Kind == JobEventKind::JobDone) {
        ShowEnd(event);
    }
}

void JobPanel::ShowProgress() {
    bar_->setValue(progress_.PerMille());
    const auto running = progress_.Running();
    if (!progress_.Ended() && !running.empty()) {
        romLabel_->SetFullText(texts::WorkingOnRom(running.front().Index, progress_.RomCount(),
                                                   QString::fromStdString(running.front().Name)));
    }
    ShowTime();
}

void JobPanel::ShowTime() {
    if (progress_.Ended()) return;
    const auto now = Clock::now();
    const QString elapsed = Duration(progress_.Elapsed(now));
    const auto remaining = progress_.Remaining(now);
    timeLabel_->SetFullText(remaining ? texts::TimeWithEstimate(elapsed, Duration(*remaining))
                                      : texts::TimeSoFar(elapsed));
}

void JobPanel::ShowEnd(const JobEvent& summary) {
    clockTick_.stop();
    cancel_->hide();
    const bool allWell = summary.Failed == 0 && summary.StepsFailed == 0 && !progress_.Stopped();
    QString text = progress_.Stopped() ? texts::JobStoppedSummary(summary.Succeeded, summary.Failed)
                                       : texts::JobEndedSummary(summary.Succeeded, summary.Failed);
    if (summary.StepsFailed > 0) text += texts::StepsFailedNote(summary.StepsFailed);
    text += QLatin1Char(' ') + texts::TimeTaken(Duration(progress_.Elapsed(Clock::now())));
    romLabel_->SetFullText(text);
    SetTextColour(romLabel_, allWell ? QColor(0x1b, 0x7a, 0x2e) : QColor(0xc0, 0x1c, 0x28));
    timeLabel_->hide();
    folderLabel_->SetFullText(texts::OutputFolder(outputFolder_));
    folderLabel_->setToolTip(outputFolder_);
    folderLabel_->show();
    openFolder_->setVisible(!outputFolder_.isEmpty());
}

ScanStrip::ScanStrip(const QFont& textFont, QWidget* parent)
    : QWidget(parent),
      label_(Named(new ElidingLabel(this), "ScanRomLabel")),
      busy_(Named(new QProgressBar(this), "ScanBusy")) {
    label_->setFont(textFont);
    label_->SetElideMode(Qt::ElideMiddle);
    busy_->setRange(0, 0);  // no end known: the bar only says that something is going on
    busy_->setTextVisible(false);
    busy_->setFixedWidth(busy_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 20);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label_, 1);
    row->addWidget(busy_);
}

void ScanStrip::ShowReading(const QString& romPath) {
    const qsizetype slash = romPath.lastIndexOf(QLatin1Char('/'));
    label_->SetFullText(texts::ReadingRom(romPath.mid(slash + 1)));
    label_->setToolTip(romPath);
    busy_->show();
}

void ScanStrip::ShowRead(const QString& romPath) {
    label_->SetFullText(texts::RomBeingCleaned(romPath));
    label_->setToolTip(romPath);
    busy_->hide();
}

int ScanStrip::NeededHeight() const {
    return std::max(label_->fontMetrics().height() + 2, busy_->sizeHint().height());
}

}  // namespace tolvin
