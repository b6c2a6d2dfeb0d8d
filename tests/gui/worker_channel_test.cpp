// The hand-over of worker messages to the window thread: order kept, the sender waits, and
// closing while a worker is in the middle of sending neither hangs nor lets a message in.

#include "gui/wizard/worker_channel.h"

#include <QtTest>
#include <atomic>
#include <thread>

#include "tests/gui/gui_test_registry.h"

using namespace tolvin;

class WorkerChannelTest : public QObject {
    Q_OBJECT

private slots:
    void messagesArriveInOrderOnTheWindowThread() {
        QObject window;
        QStringList received;
        bool allOnWindowThread = true;
        auto channel = std::make_shared<WorkerChannel>(&window, [&](const JobEvent& event) {
            allOnWindowThread = allOnWindowThread && QThread::currentThread() == window.thread();
            received << QString::number(static_cast<int>(event.Kind)) + QLatin1Char(':') +
                            QString::fromStdString(event.Subject);
        });
        std::atomic<bool> done{false};
        std::thread worker([&] {
            ChannelSink sink(channel);
            for (int i = 0; i < 200; ++i)
                sink.Report({JobEventKind::PackageCopied, std::to_string(i)});
            sink.Report({JobEventKind::JobDone});
            done = true;
        });
        QTRY_VERIFY(done.load());
        worker.join();

        QCOMPARE(received.size(), 201);
        const auto kindOf = [](JobEventKind kind) {
            return QString::number(static_cast<int>(kind));
        };
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(received.at(i),
                     kindOf(JobEventKind::PackageCopied) + QStringLiteral(":%1").arg(i));
        }
        QCOMPARE(received.last(), kindOf(JobEventKind::JobDone) + QLatin1Char(':'));
        QVERIFY(allOnWindowThread);
    }

    void closingWhileAWorkerSendsDropsTheRest() {
        for (int round = 0; round < 20; ++round) {
            auto window = std::make_unique<QObject>();
            std::atomic<int> handled{0};
            auto channel =
                std::make_shared<WorkerChannel>(window.get(), [&](const JobEvent&) { ++handled; });
            std::atomic<bool> finished{false};
            std::thread worker([channel, &finished] {
                ChannelSink sink(channel);
                for (int i = 0; i < 100000 && !channel->IsClosed(); ++i) {
                    sink.Report({JobEventKind::PackageCopied, "line"});
                }
                // Sends after the close return at once.
                for (int i = 0; i < 10; ++i) sink.Report({JobEventKind::PackageCopied, "late"});
                finished = true;
            });
            QTRY_VERIFY(handled.load() > round);
            // The worker is blocked in a send right now, or about to be.
            channel->Close();
            const int atClose = handled.load();
            worker.join();
            QVERIFY(finished.load());
            window.reset();  // the receiver may go away now
            QCoreApplication::processEvents();
            QCOMPARE(handled.load(), atClose);
        }
    }
};

TOLVIN_GUI_TEST(WorkerChannelTest);
#include "worker_channel_test.moc"
