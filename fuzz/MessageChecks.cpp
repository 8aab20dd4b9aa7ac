#include "MessageChecks.h"

#include "FuzzSupport.h"
#include "protocol/ParlorMessageCoding.h"

namespace parlor::fuzz
{

void checkMessageText(QByteArrayView text)
{
    json::DecodeFailure failure;
    const std::optional<ParlorMessage> message = decodeParlorMessage(text, &failure);
    if (!message) {
        FUZZ_CHECK(failure.kind != json::DecodeFailure::Kind::None);
        FUZZ_CHECK(!failure.description().isEmpty());
        return;
    }
    FUZZ_CHECK(failure.kind == json::DecodeFailure::Kind::None);
    // Whatever came out of a JSON text is finite, so it has a JSON form.
    const std::optional<QByteArray> encoded = encodeParlorMessage(*message);
    FUZZ_CHECK(encoded.has_value());
    const std::optional<ParlorMessage> again = decodeParlorMessage(*encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *message);
    FUZZ_CHECK(encodeParlorMessage(*again) == encoded);
}

} // namespace parlor::fuzz
