#include "direct/DirectTransport.h"

namespace parlor
{

DirectTransport::~DirectTransport() = default;

} // namespace parlor
