#include "direct/DirectTransport.h"

namespace parlor
{

DirectTransport::~DirectTransport() = default;

QCoro::Task<bool> DirectTransport::fileRoom()
{
    co_return true;
}

} // namespace parlor
