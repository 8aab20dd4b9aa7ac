// The program's preload of the direct module: the real module, loaded on a worker thread with its
// GStreamer warm-up, and a connect made afterwards gets the module's own transport at once.
#include "connection/AsyncTestSupport.h"
#include "core/Clock.h"
#include "direct/DirectTransportPreload.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

namespace parlor::test
{
namespace
{

TEST(DirectModulePreloadTest, TheModuleLoadsWithItsWarmUpAndLaterConnectsUseItDirectly)
{
    const QFuture<const DirectTransportModule*> loading = preloadDirectTransportModule();
    // The registry scan of a fresh home under a loaded sanitizer build takes a while.
    ASSERT_TRUE(waitUntil([&] { return loading.isFinished(); }, 180'000)) << "the preload did not end";
    ASSERT_EQ(loading.resultCount(), 1);
    const DirectTransportModule* module = loading.result();
    ASSERT_NE(module, nullptr) << "the direct module did not load";
    EXPECT_NE(module->prepare, nullptr);
    EXPECT_TRUE(gst_is_initialized()) << "the warm-up did not bring GStreamer up";
    EXPECT_EQ(preloadDirectTransportModule().result(), module) << "a second preload loaded again";

    int unavailable = 0;
    const DirectTransportModule* usedModule = nullptr;
    const std::shared_ptr<DirectTransport> transport = makePreloadedDirectTransport(
        loading,
        [&](const DirectTransportModule& direct) {
            usedModule = &direct;
            DirectTransportOptions options;
            options.iceLoopback = true;
            return direct.makeTransport(Clock::system(), options);
        },
        [&] { ++unavailable; });
    EXPECT_TRUE(transport);
    EXPECT_EQ(usedModule, module) << "a connect after the load did not get the module's transport at once";
    EXPECT_EQ(unavailable, 0);
}

} // namespace
} // namespace parlor::test
