#pragma once

#include <QByteArrayView>

// The promises of decodeParlorMessage, shared by the message harness and the sealed-message one.
namespace parlor::fuzz
{

// Decodes `text`; a failure must say why, and a decoded message must encode to a text that
// decodes to the same message and encodes to the same text again.
void checkMessageText(QByteArrayView text);

} // namespace parlor::fuzz
