#include "RenderBackend.h"

#include <gtest/gtest.h>

using namespace parlor;

TEST(RenderBackend, SoftwareOpenGlIsExpectedWithoutAGpuOrWhenForced)
{
    const QStringList gpu { "renderD128" };
    const struct {
        const char* name;
        GraphicsEnvironment environment;
        bool software;
    } cases[] = {
        { "a GPU", { {}, {}, gpu }, false },
        { "no GPU", { {}, {}, {} }, true },
        { "forced by LIBGL_ALWAYS_SOFTWARE", { "1", {}, gpu }, true },
        { "LIBGL_ALWAYS_SOFTWARE=0", { "0", {}, gpu }, false },
        { "llvmpipe chosen", { {}, "llvmpipe", gpu }, true },
        { "softpipe chosen", { {}, "softpipe", gpu }, true },
        { "a hardware gallium driver", { {}, "radeonsi", gpu }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(expectsSoftwareOpenGL(c.environment), c.software) << c.name;
}
