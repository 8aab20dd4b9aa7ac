// decodeParlorMessage on any text, and the encoding of what it decodes.

#include "FuzzSupport.h"
#include "MessageChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    parlor::fuzz::checkMessageText(parlor::fuzz::bytesOf(data, size));
    return 0;
}
