#include "audio/SystemAudioPlayer.h"

namespace parlor
{

// Out of line: the interface's type information lives here, on the side that names it.
SystemAudioPlayer::~SystemAudioPlayer() = default;

} // namespace parlor
