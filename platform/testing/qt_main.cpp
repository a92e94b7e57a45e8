// main() for tests that need a QApplication (run with QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include "platform/thread_end.h"
#include "platform/write_road.h"

namespace {

// Every case starts as a fresh program does: a case that chose a language (and with it the words
// for the system's causes) does not speak it into the next case of its process.
class FreshLanguage : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { varkon::platform::UseCauseWords({}); }
};

}  // namespace

int main(int argc, char** argv) {
    varkon::platform::letQtsLastThreadsEndAtExit();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(new FreshLanguage);
        rc = RUN_ALL_TESTS();
        QThreadPool::globalInstance()->waitForDone();  // its workers are ended here, not at exit
    }
    // Taking the application down ended Qt's pool workers: they finish before the leak check.
    varkon::platform::letEndingThreadsEnd();
    return rc;
}
