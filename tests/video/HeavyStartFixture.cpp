// An executable that links the heavy libraries directly, as a careless change to the viewer
// would: the linkage check must refuse it and name each of them.
#include <archive.h>
#include <gst/gst.h>
#include <opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>

int main()
{
    std::printf("%d %s %u %u\n", archive_version_number(), opus_get_version_string(), avcodec_version(),
        gst_version_string() ? 1U : 0U);
    return 0;
}
