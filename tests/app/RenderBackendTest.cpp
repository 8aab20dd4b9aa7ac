/*
 * Checks isSoftwareRasterizer against a table that pairs each renderer string with the answer
 * expected for it.
 */
#include "RenderBackend.h"

#include <gtest/gtest.h>

using namespace parlor;

TEST(RenderBackend, KnowsTheRasterisersThatRunOnTheCpu)
{
    // One hardware entry also mentions LLVM, so a match on that word alone would give a wrong
    // answer.
    const std::pair<const char*, bool> renderers[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Software Rasterizer", true },
        { "Mesa DRI swrast", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", false },
        { "NVIDIA GeForce GTX 1080/PCIe/SSE2", false },
        { "", false },
    };
    for (const auto& [renderer, software] : renderers)
        EXPECT_EQ(isSoftwareRasterizer(renderer), software) << renderer;
}
