// Lets the background threads go idle before the test process exits: a log line still being
// stamped, or a pool thread (PBKDF2 of a sign-in) ending while static objects are torn down,
// can crash the process or show up as a leak after its tests passed.
#include "diagnostics/ViewerDiagnosticLog.h"

#include <QThreadPool>

#include <gtest/gtest.h>

namespace
{

class QuietExit : public ::testing::Environment
{
public:
    void TearDown() override
    {
        parlor::ViewerDiagnosticLog::shared().reportText();
        QThreadPool::globalInstance()->waitForDone(); // also ends and removes the idle threads
    }
};

[[maybe_unused]] ::testing::Environment* const quietExit = ::testing::AddGlobalTestEnvironment(new QuietExit);

} // namespace
