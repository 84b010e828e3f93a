// SIGTERM or SIGINT during a backup: the backup is cancelled, its temporary file removed, and
// the program ends with a non-zero status.
#include "windows/common/StopSignals.h"
#include "tests/windows/DumpGate.h"
#include "tests/windows/Form2Fixture.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

using namespace quorvane;
using namespace quorvane::test;

namespace {

class StopSignals : public Form2Fixture {
protected:
    void TearDown() override {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        Form2Fixture::TearDown();
    }
};

TEST_F(StopSignals, ASignalDuringABackupCancelsItAndEndsTheProgramWithAnError) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        QtUserInterface::requestCancel(false);
        MakeDatabase("mw_signal", 5);
        open("mw_signal");
        backUpHere();
        CancelOnStopSignals();
        QObject thisTest;
        DumpGate gate("table rows", [&] {
            ASSERT_FALSE(backupFiles().empty()) << "the temporary file is there";
            std::raise(number);
            // The signal reaches the event loop through its pipe.
            while (!QtUserInterface::cancelRequested())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        });
        QTimer::singleShot(0, &thisTest, [&] { button("PushButton6")->click(); });
        const int status = QCoreApplication::exec();
        EXPECT_TRUE(gate.reached());
        EXPECT_EQ(status, 128 + number);
        EXPECT_TRUE(backupFiles().empty()) << "no file left";
        EXPECT_TRUE(texts(MessageKind::ErrorReport).empty());
        EXPECT_FALSE(form->dumpRunning());
        form.reset();
    }
    DropDatabase("mw_signal");
}

} // namespace
