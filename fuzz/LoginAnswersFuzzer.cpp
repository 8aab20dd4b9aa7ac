// The server's login answers and the account API's answers, read as every record they may be.

#include "FuzzSupport.h"
#include "protocol/AccountMessages.h"
#include "protocol/JsonCodec.h"
#include "protocol/LoginMessages.h"

namespace
{

using namespace parlor;

// Decodes the text as R. A refusal must name its kind and be repeated by the throwing variant; an
// accepted record must survive encoding and a second decoding unchanged.
template <class R> void checkRecord(QByteArrayView text)
{
    json::DecodeFailure failure;
    const std::optional<R> record = json::decodeRecord<R>(text, &failure);
    if (!record) {
        FUZZ_CHECK(failure.kind != json::DecodeFailure::Kind::None);
        FUZZ_CHECK(!failure.description().isEmpty());
        bool threw = false;
        try {
            (void)json::decodeRecordOrThrow<R>(text);
        } catch (const json::JsonDecodeError& error) {
            // Stays false if the kinds differ as well as if nothing is thrown, so the single check
            // below covers both.
            threw = error.kind() == failure.kind;
        }
        FUZZ_CHECK(threw);
        return;
    }
    const std::optional<QByteArray> encoded = json::encodeRecord(*record);
    FUZZ_CHECK(encoded.has_value());
    const std::optional<R> again = json::decodeRecord<R>(*encoded);
    FUZZ_CHECK(again.has_value());
    // Compares records rather than bytes, because the input's JSON may differ from the encoder's
    // in spacing or key order.
    FUZZ_CHECK(*again == *record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text = parlor::fuzz::bytesOf(data, size);
    // A refusal only ends its own call, so the same text is still tried as the remaining types.
    checkRecord<ViewerLoginChallenge>(text);
    checkRecord<ViewerLoginResponse>(text);
    checkRecord<ViewerLoginFailure>(text);
    checkRecord<ViewerEnrollmentTokenResponse>(text);
    checkRecord<ViewerAccountMessageResponse>(text);
    return 0;
}
