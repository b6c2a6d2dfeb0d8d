/*
 * Draws a job's progress from the events it is handed, and a small strip for the reading of one
 * ROM. Each event passes through OnEvent into progress_, the one store of counts and times; when
 * that call returns true, the bar, the caption, the row of each running ROM and the time are drawn
 * anew from it. A timer ticks beside the events so that the time moves on between them. Begin goes
 * through Clear, so a job starts from the same empty state as a new panel, and a JobDone event
 * replaces Cancel and the time with a summary and the output folder.
 */
#include "gui/wizard/job_panel.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/wizard/eliding_label.h"
#include "gui/wizard/wizard_texts.h"

namespace tolvin {
namespace {

namespace texts = wizard_texts;

// Returns the same pointer with its own type, so it can wrap a new widget in an initialiser list.
// ShowStopping and ShowRunningRoms look widgets up by these names, so a name changed here must
// change there too.
template <typename Control>
Control* Named(Control* control, const char* name) {
    control->setObjectName(QLatin1String(name));
    return control;
}

QString Duration(std::chrono::seconds duration) {
    return QString::fromStdString(FormatDuration(duration));
}

// Works on a copy of the widget's own palette, so its other colours stay as they are.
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
      folderLabel_(Named(new ElidingLabel(this), "OutputFolderLabel")),
      romRows_(Named(new QWidget(this), "RunningRoms")) {
    for (QWidget* part : std::initializer_list<QWidget*>{romLabel_, cancel_, openFolder_,
                                                         timeLabel_, folderLabel_}) {
        part->setFont(textFont);
    }
    // The range matches PerMille in ShowProgress, while %p prints whole percent: a value of 375
    // shows as 37%.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(true);
    bar_->setFormat(QStringLiteral("%p%"));
    folderLabel_->SetElideMode(Qt::ElideMiddle);
    // Qt makes push buttons in a dialog auto-default, which would let Enter press one that does
    // not have the focus.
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
    auto* rows = new QVBoxLayout(romRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    grid->addWidget(romRows_, 0, 0, 1, 2);
    grid->addWidget(romLabel_, 1, 0, 1, 2);
    grid->addWidget(bar_, 2, 0);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(cancel_);
    buttons->addWidget(openFolder_);
    grid->addLayout(buttons, 2, 1);
    // Both labels lie in the same cell, so only one may be visible at a time: Clear shows the
    // time, ShowEnd the folder.
    grid->addWidget(timeLabel_, 3, 0, 1, 2);
    grid->addWidget(folderLabel_, 3, 0, 1, 2);
    grid->setColumnStretch(0, 1);

    connect(cancel_, &QPushButton::clicked, this, &JobPanel::CancelClicked);
    connect(openFolder_, &QPushButton::clicked, this, &JobPanel::OpenFolderClicked);
    clockTick_.setInterval(1000);
    connect(&clockTick_, &QTimer::timeout, this, &JobPanel::ShowTime);
    // Last, because Clear touches every part and reaches the layout of romRows_ through
    // ShowRunningRoms.
    Clear();
}

int JobPanel::NeededHeight() const {
    // Measured on the texts the rows will hold, not on the empty labels of a new panel.
    const int textRow = romLabel_->fontMetrics().height() + 2;
    const int buttonRow = std::max({bar_->sizeHint().height(), cancel_->sizeHint().height(),
                                    openFolder_->sizeHint().height()});
    // Two text rows, the row of the bar and the two gaps of 2 between them: with text rows of 18
    // and a bar row of 30 this gives 2 * 18 + 30 + 4 = 70.
    return 2 * textRow + buttonRow + 2 * 2;
}

void JobPanel::Clear() {
    clockTick_.stop();
    progress_.Start(Clock::now());
    outputFolder_.clear();
    romLabel_->SetFullText(QString());
    // ShowEnd leaves the label green or red, so the panel's own text colour is put back for the
    // next job.
    SetTextColour(romLabel_, palette().color(QPalette::WindowText));
    bar_->setValue(0);
    bar_->setFormat(QStringLiteral("%p%"));
    bar_->hide();
    // After progress_.Start, so the rows are matched against the fresh state and not against the
    // last job's.
    ShowRunningRoms();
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
    // ShowStopping may have changed the caption and disabled the button in an earlier job.
    cancel_->setText(texts::CancelButton());
    cancel_->setEnabled(true);
    cancel_->show();
    // Drawn at once, as the timer's first tick comes a second later.
    ShowTime();
    clockTick_.start();
}

// Changes the look only; the stop itself is requested by the receiver of CancelClicked. The
// buttons of single ROMs are disabled too, since the whole job is ending.
void JobPanel::ShowStopping() {
    cancel_->setEnabled(false);
    cancel_->setText(texts::Stopping());
    for (auto* stop : romRows_->findChildren<QPushButton*>(QStringLiteral("StopRomButton"))) {
        stop->setEnabled(false);
    }
}

// The folder is stored before anything is drawn, and ShowEnd runs after progress_ has taken the
// event, because it reads Stopped and Elapsed from there.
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
    // Until a total is known the bar keeps the percent format set by Clear; this also avoids a
    // text such as "0 of 0".
    if (progress_.TotalBytes() > 0) {
        bar_->setFormat(
            texts::BatchBytes(QString::fromStdString(FormatBytes(progress_.DoneBytes())),
                              QString::fromStdString(FormatBytes(progress_.TotalBytes()))));
    }
    const auto running = progress_.Running();
    // One running ROM is named, several are counted. With none running, the label keeps its last
    // text.
    if (!progress_.Ended() && running.size() == 1) {
        romLabel_->SetFullText(texts::WorkingOnRom(running.front().Index, progress_.RomCount(),
                                                   QString::fromStdString(running.front().Name)));
    } else if (!progress_.Ended() && running.size() > 1) {
        romLabel_->SetFullText(texts::WorkingOnRoms(static_cast<int>(running.size()),
                                                    progress_.RomsEnded(), progress_.RomCount()));
    }
    ShowRunningRoms();
    ShowTime();
}

void JobPanel::ShowRunningRoms() {
    // One row for each ROM being worked on: made when it begins, gone when it ends.
    const auto running = progress_.Ended() ? std::vector<JobProgress::RunningRom>{}
                                           : progress_.Running();
    auto* rows = static_cast<QVBoxLayout*>(romRows_->layout());
    QList<QWidget*> kept;
    // Direct children only, or the labels, bars and buttons inside the rows would be taken for
    // rows themselves.
    for (QWidget* row : romRows_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const int rom = row->property("rom").toInt();
        const bool stillRunning =
            std::any_of(running.begin(), running.end(),
                        [rom](const JobProgress::RunningRom& r) { return r.Index == rom; });
        if (stillRunning) {
            kept.append(row);
        } else {
            rows->removeWidget(row);
            // Deleted from the event loop, so a row is not destroyed while its own button may
            // still be handling a click.
            row->deleteLater();
        }
    }
    int at = 0;
    // Keeps the rows in the order of running: with rows for ROMs 2 and 5 and ROM 3 just begun, ROM
    // 3 is met when at is 1 and goes in between them.
    for (const auto& rom : running) {
        QWidget* row = nullptr;
        for (QWidget* candidate : kept) {
            if (candidate->property("rom").toInt() == rom.Index) row = candidate;
        }
        if (row == nullptr) {
            row = new QWidget(romRows_);
            row->setObjectName(QStringLiteral("RunningRom%1").arg(rom.Index));
            row->setProperty("rom", rom.Index);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            const QString name = QString::fromStdString(rom.Name);
            auto* label = Named(new ElidingLabel(row), "RomLabel");
            label->setFont(romLabel_->font());
            label->SetElideMode(Qt::ElideMiddle);
            label->SetFullText(texts::RunningRom(rom.Index, progress_.RomCount(), name));
            auto* share = Named(new QProgressBar(row), "RomProgressBar");
            share->setRange(0, 100);
            share->setFixedWidth(share->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 16);
            auto* stop = Named(new QPushButton(texts::StopRomButton(), row), "StopRomButton");
            stop->setFont(romLabel_->font());
            stop->setAutoDefault(false);
            stop->setToolTip(texts::StopRomTip(name));
            // Copied for the lambda, as rom refers into the local list, which is gone by the time
            // of a click.
            const int index = rom.Index;
            connect(stop, &QPushButton::clicked, this, [this, stop, index] {
                stop->setEnabled(false);
                stop->setText(texts::Stopping());
                emit StopRomClicked(index);
            });
            line->addWidget(label, 1);
            line->addWidget(share);
            line->addWidget(stop);
            rows->insertWidget(at, row);
        }
        row->findChild<QProgressBar*>(QStringLiteral("RomProgressBar"))->setValue(rom.Percent);
        ++at;
    }
    // Hidden when empty, so it takes no room above the caption.
    romRows_->setVisible(!running.empty());
}

void JobPanel::ShowTime() {
    // A late tick must not write over what the end has left.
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
    ShowRunningRoms();
    // Green needs all three: two ROMs made, none failed, but one failed step still shows red, with
    // the note added below.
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
    // Without a reported folder there is nothing to open, so the button stays hidden.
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
    // Without a slash lastIndexOf gives -1 and mid(0) keeps the whole text; in "/roms/a.zip" the
    // slash is at 5 and mid(6) gives "a.zip".
    label_->SetFullText(texts::ReadingRom(romPath.mid(slash + 1)));
    label_->setToolTip(romPath);
    busy_->show();
}

void ScanStrip::ShowRead(const QString& romPath) {
    label_->SetFullText(texts::RomBeingCleaned(romPath));
    label_->setToolTip(romPath);
    busy_->hide();
}

// Counts the busy bar even while it is hidden, so the height is the same during and after the
// reading.
int ScanStrip::NeededHeight() const {
    return std::max(label_->fontMetrics().height() + 2, busy_->sizeHint().height());
}

}  // namespace tolvin
