/*
 * Checks how the login and account records are read from and written to JSON, using short literal
 * texts. A test hands a text to decodeRecord and compares the resulting record, or the kind and
 * description of the failure, with fixed values; failureOf shortens the cases where only the
 * failure matters. Two reading rules are kept apart: some records also accept a key with its first
 * letter in upper case, as FlexibleKey derives it, others accept the exact key alone. The tests
 * share no state and can run in any order.
 */
#include "protocol/LoginMessages.h"
#include "protocol/AccountMessages.h"
#include "protocol/FlexibleKey.h"
#include "protocol/JsonCodec.h"

#include <gtest/gtest.h>

using namespace parlor;
using json::DecodeFailure;
using json::decodeRecord;

namespace
{

// The record type cannot be deduced from the argument, so callers name it. EXPECT_FALSE does not
// stop the test: if a text decodes after all, that is reported with the text, and the caller's own
// comparisons still run.
template <class R> DecodeFailure failureOf(const char* text)
{
    DecodeFailure failure;
    EXPECT_FALSE(decodeRecord<R>(QByteArray(text), &failure)) << text;
    return failure;
}

} // namespace

TEST(FlexibleKey, AlternativeUpperCasesTheFirstCharacterOnly)
{
    EXPECT_EQ(FlexibleKey::fromString("accessToken").alternative(), "AccessToken");
    EXPECT_EQ(FlexibleKey::fromString("salt").alternative(), "Salt");
    EXPECT_EQ(FlexibleKey::fromString("Salt").alternative(), "Salt");
    // The bytes C3 A9 are é and C3 89 are É, so the case change has to work on characters, not on
    // single bytes or ASCII letters alone.
    EXPECT_EQ(FlexibleKey::fromString(QString::fromUtf8("\xc3\xa9tat")).alternative(),
        QString::fromUtf8("\xc3\x89tat"));
    EXPECT_EQ(FlexibleKey::fromString("").alternative(), "");
    EXPECT_EQ(FlexibleKey::fromInt(0), std::nullopt);
}

TEST(ViewerLoginChallenge, EachFieldMayComeUnderEitherKey)
{
    // The choice of key is made per field, not per record: here two fields use the upper-case form
    // and one the lower-case form.
    const auto mixed = decodeRecord<ViewerLoginChallenge>(
        QByteArray(R"({"Salt":"c2FsdA==","iterations":1000,"Nonce":"bm9uY2U="})"));
    ASSERT_TRUE(mixed);
    // The last member, challengeId, is optional: its absence leaves it empty and does not fail the
    // decoding.
    EXPECT_EQ(*mixed, (ViewerLoginChallenge { "c2FsdA==", 1000, "bm9uY2U=", std::nullopt }));

    // The unknown key Extra is passed over.
    const auto upper = decodeRecord<ViewerLoginChallenge>(
        QByteArray(R"({"salt":"s","Iterations":7,"nonce":"n","ChallengeId":"c-1","Extra":true})"));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->iterations, 7);
    EXPECT_EQ(upper->challengeId, "c-1");

    // Content is not judged here: a negative count and a salt that is not Base64 decode.
    const auto odd
        = decodeRecord<ViewerLoginChallenge>(QByteArray(R"({"salt":"%%%","iterations":-5,"nonce":""})"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->iterations, -5);
}

TEST(ViewerLoginChallenge, RequiredFieldErrors)
{
    // The description names the key that was actually read, so a wrong kind reports iterations or
    // Iterations, while a missing field reports both names. Numbers are not rounded and strings
    // not converted: 2.5 and "1000" are both refused as integers.
    const struct {
        const char* text;
        DecodeFailure::Kind kind;
        const char* description;
    } cases[] = {
        { R"({"salt":"s","iterations":"1000","nonce":"n"})", DecodeFailure::Kind::TypeMismatch,
            "Type mismatch for iterations: expected an integer" },
        { R"({"salt":"s","Iterations":"1000","nonce":"n"})", DecodeFailure::Kind::TypeMismatch,
            "Type mismatch for Iterations: expected an integer" },
        // A wrong kind under the field's own key ends the decoding; the other key is not consulted.
        { R"({"salt":"s","iterations":"x","Iterations":1000,"nonce":"n"})", DecodeFailure::Kind::TypeMismatch,
            "Type mismatch for iterations: expected an integer" },
        { R"({"iterations":1000,"nonce":"n"})", DecodeFailure::Kind::KeyNotFound, "Missing salt or Salt" },
        { R"({"salt":null,"Salt":null,"iterations":1000,"nonce":"n"})", DecodeFailure::Kind::KeyNotFound,
            "Missing salt or Salt" },
        // Fields are read in order: the first failing one decides.
        { R"({"iterations":2.5})", DecodeFailure::Kind::KeyNotFound, "Missing salt or Salt" },
        { R"({"salt":"s","iterations":2.5})", DecodeFailure::Kind::TypeMismatch,
            "Type mismatch for iterations: expected an integer" },
        { R"({"salt":"s","iterations":1})", DecodeFailure::Kind::KeyNotFound, "Missing nonce or Nonce" },
        { R"(["salt"])", DecodeFailure::Kind::NotAnObject, "JSON text is not an object" },
    };
    for (const auto& c : cases) {
        const DecodeFailure failure = failureOf<ViewerLoginChallenge>(c.text);
        EXPECT_EQ(failure.kind, c.kind) << c.text;
        EXPECT_EQ(failure.description(), c.description) << c.text;
    }
    // The lenient rule falls back to the upper-cased key when the own key is null.
    EXPECT_TRUE(decodeRecord<ViewerLoginChallenge>(
        QByteArray(R"({"salt":null,"Salt":"s","iterations":1,"nonce":"n"})")));
}

TEST(ViewerLoginChallenge, ThrowingDecoderCarriesTheDescription)
{
    // FAIL returns from the test when nothing is thrown. An exception of another type is not
    // caught here, and GoogleTest reports it as a failure.
    try {
        json::decodeRecordOrThrow<ViewerLoginChallenge>(QByteArray(R"({"iterations":1000})"));
        FAIL() << "no error";
    } catch (const json::JsonDecodeError& error) {
        EXPECT_EQ(error.kind(), DecodeFailure::Kind::KeyNotFound);
        EXPECT_EQ(error.description(), "Missing salt or Salt");
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(error.what(), "Missing salt or Salt");
    }
}

TEST(ViewerLoginResponse, OwnKeyWinsAndNullFallsBack)
{
    // The upper-case key stands first in the text, so the result shows that the position in the
    // text does not decide.
    const auto both
        = decodeRecord<ViewerLoginResponse>(QByteArray(R"({"AccessToken":"upper","accessToken":"lower"})"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->accessToken, "lower");

    EXPECT_EQ(failureOf<ViewerLoginResponse>(R"({"accessToken":null})").description(),
        "Missing accessToken or AccessToken");

    const auto empty = decodeRecord<ViewerLoginResponse>(
        QByteArray(R"({"accessToken":"","AccessPolicy":"standard","expiresAtUtc":5})"));
    ASSERT_TRUE(empty);
    // An empty accessToken counts as present. The number under expiresAtUtc does not fail the
    // record; its second member just stays empty.
    EXPECT_EQ(*empty, (ViewerLoginResponse { "", std::nullopt, "standard" }));
}

TEST(ViewerLoginFailure, OptionalFieldsOfTheWrongKindAreAbsent)
{
    // Unlike the required fields of ViewerLoginChallenge, a value of the wrong kind here lets the
    // other key have its turn: message 7 is skipped and Message supplies "fallback". The number 1
    // is not taken for true. As nothing is required, even the text of a challenge decodes, to a
    // record with all members empty, so a successful decoding does not prove that the text was a
    // failure answer.
    const struct {
        const char* text;
        ViewerLoginFailure expected;
    } cases[] = {
        { R"({"message":"Busy","conflict":"yes","existingDeviceName":"Office","code":"login_busy"})",
            { "Busy", std::nullopt, "Office", "login_busy" } },
        { R"({"Message":"Upper","Conflict":false})", { "Upper", false, std::nullopt, std::nullopt } },
        { R"({"message":7,"Message":"fallback"})", { "fallback", std::nullopt, std::nullopt, std::nullopt } },
        { R"({"conflict":1,"Conflict":true})", { std::nullopt, true, std::nullopt, std::nullopt } },
        { R"({"salt":"s","iterations":1,"nonce":"n"})", {} },
        { R"({})", {} },
    };
    for (const auto& c : cases) {
        const auto failure = decodeRecord<ViewerLoginFailure>(QByteArray(c.text));
        ASSERT_TRUE(failure) << c.text;
        EXPECT_EQ(*failure, c.expected) << c.text;
    }
    EXPECT_FALSE(decodeRecord<ViewerLoginFailure>(QByteArray("not json")));
}

TEST(LoginMessages, HelloAndProofEncodeExactly)
{
    // The comparison is byte for byte: keys keep the order id, deviceId, deviceName, force, where
    // a QJsonObject would sort them, the slash is escaped, and false is written out.
    EXPECT_EQ(json::encodeRecord(ViewerLoginHello { "123 456 789", "dev/1", "Mac", false }),
        R"({"id":"123 456 789","deviceId":"dev\/1","deviceName":"Mac","force":false})");
    EXPECT_EQ(json::encodeRecord(ViewerLoginProof { "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=" }),
        R"({"proof":"q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80="})");
    // An empty optional leaves its key out; it is not written as null.
    EXPECT_EQ(json::encodeRecord(ViewerLoginFailure {}), "{}");
    EXPECT_EQ(json::encodeRecord(ViewerLoginResponse { "t", std::nullopt, "p" }),
        R"({"accessToken":"t","accessPolicy":"p"})");
}

TEST(LoginMessages, ExactKeyRecordsRejectWrongKindsAndIgnoreUpperCase)
{
    EXPECT_EQ(decodeRecord<ViewerLoginHello>(
                  QByteArray(R"({"id":"a","deviceId":"b","deviceName":"c","force":true})")),
        (ViewerLoginHello { "a", "b", "c", true }));
    // Force is not recognised as force, and the missing flag fails the record instead of
    // defaulting to false.
    EXPECT_FALSE(decodeRecord<ViewerLoginHello>(
        QByteArray(R"({"id":"a","deviceId":"b","deviceName":"c","Force":true})")));
    EXPECT_FALSE(decodeRecord<ViewerLoginProof>(QByteArray(R"({"Proof":"p"})")));

    // The account answers use exact keys.
    const auto upperMessage
        = decodeRecord<ViewerAccountMessageResponse>(QByteArray(R"({"Message":"hello"})"));
    ASSERT_TRUE(upperMessage);
    EXPECT_EQ(upperMessage->message, std::nullopt);
    EXPECT_EQ(
        decodeRecord<ViewerAccountMessageResponse>(QByteArray(R"({"message":null})"))->message, std::nullopt);
    // An optional field of the wrong kind is an error in this record, whereas ViewerLoginFailure
    // would treat it as absent.
    EXPECT_FALSE(decodeRecord<ViewerAccountMessageResponse>(QByteArray(R"({"message":5})")));
    EXPECT_FALSE(decodeRecord<ViewerAccountMessageResponse>(QByteArray("")));

    EXPECT_EQ(
        decodeRecord<ViewerEnrollmentTokenResponse>(QByteArray(R"({"token":"t","expiresAtUtc":"2030"})")),
        (ViewerEnrollmentTokenResponse { "t", "2030" }));
    // With exact keys the description names a single key, not a pair.
    EXPECT_EQ(failureOf<ViewerEnrollmentTokenResponse>(R"({"Token":"t"})").description(), "Missing token");
    EXPECT_EQ(failureOf<ViewerEnrollmentTokenResponse>(R"({"token":"t","expiresAtUtc":1})").kind,
        DecodeFailure::Kind::TypeMismatch);
}
