#pragma once

#include "protocol/ParlorMessage.h"

#include <QList>

namespace parlor::test
{

// One message per payload family with every field, optional ones included, holding a value, plus
// an envelope with every scalar field set. Used for round trips, field-rule tables and as seeds of
// the mutation loop.
struct SampleMessage {
    const char* name;
    ParlorMessage message;
};

QList<SampleMessage> fullSampleMessages();

// A typical mouse-move "input_event" as the viewer sends it.
ParlorMessage sampleInputEvent();

} // namespace parlor::test
