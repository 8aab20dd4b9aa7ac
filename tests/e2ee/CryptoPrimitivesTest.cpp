/*
 * Checks the crypto building blocks that session encryption rests on: SHA-256, HMAC and
 * AES-256-GCM against fixed answers, then P-256 key agreement and constant-time comparison against
 * their own rules. The GCM and key agreement tests first show that the honest case works and then
 * change one input at a time, expecting CryptoError for each change.
 */
#include "protocol/e2ee/CryptoPrimitives.h"
#include "protocol/e2ee/Aes256Gcm.h"
#include "protocol/e2ee/CryptoError.h"
#include "protocol/e2ee/P256PrivateKey.h"

#include <gtest/gtest.h>

using namespace parlor::crypto;

TEST(CryptoPrimitives, KnownAnswers)
{
    EXPECT_EQ(sha256("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2.
    EXPECT_EQ(hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A message passed in pieces must give the same MAC as the joined text, so callers need not
    // join the parts first.
    EXPECT_EQ(hmacSha256("Jefe", { "what do ya ", "want for nothing?" }),
        hmacSha256("Jefe", "what do ya want for nothing?"));
    // The published GCM test vectors 13 and 14 (all-zero 256-bit key and 96-bit nonce).
    Aes256Gcm zero(QByteArray(32, '\0'));
    const QByteArray nonce(12, '\0');
    // With neither plaintext nor associated data there is no ciphertext, so the tag is the whole
    // result.
    EXPECT_EQ(zero.seal(nonce, {}, {}).tag.toHex(), "530f8afbc74536b9a963b4f1c4cb738b");
    const Aes256Gcm::Sealed block = zero.seal(nonce, {}, QByteArray(16, '\0'));
    EXPECT_EQ(block.ciphertext.toHex(), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(block.tag.toHex(), "d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(CryptoPrimitives, GcmOpensInPlaceAndRefusesAnyChange)
{
    Aes256Gcm cipher(randomBytes(32));
    const QByteArray nonce = randomBytes(12);
    const QByteArray plaintext(1000, 'p');
    Aes256Gcm::Sealed sealed = cipher.seal(nonce, "aad", plaintext);
    QByteArray buffer = sealed.ciphertext;
    // The output pointer is the input buffer itself. The non-const data() gives buffer its own
    // copy of the bytes, so sealed.ciphertext stays intact for the refusals below.
    cipher.open(nonce, "aad", buffer, sealed.tag, buffer.data());
    EXPECT_EQ(buffer, plaintext);

    EXPECT_THROW(cipher.open(nonce, "aae", sealed.ciphertext, sealed.tag), CryptoError);
    EXPECT_THROW(cipher.open(randomBytes(12), "aad", sealed.ciphertext, sealed.tag), CryptoError);
    EXPECT_THROW(cipher.open(nonce, "aad", sealed.ciphertext, sealed.tag.first(15)), CryptoError);
    EXPECT_THROW(cipher.open(nonce, "aad", sealed.ciphertext.chopped(1), sealed.tag), CryptoError);
    // The key schedule survives a failed opening.
    EXPECT_EQ(cipher.open(nonce, "aad", sealed.ciphertext, sealed.tag), plaintext);
    EXPECT_THROW(Aes256Gcm(QByteArray(31, 'k')), CryptoError);
}

TEST(CryptoPrimitives, KeyAgreementMatchesAndRefusesBadPoints)
{
    const P256PrivateKey a = P256PrivateKey::generate();
    const P256PrivateKey b = P256PrivateKey::generate();
    const QByteArray pointA = a.publicKeyX963();
    ASSERT_EQ(pointA.size(), 65);
    EXPECT_EQ(pointA.at(0), '\x04');
    EXPECT_EQ(a.sharedSecret(b.publicKeyX963()), b.sharedSecret(pointA));
    EXPECT_EQ(a.sharedSecret(b.publicKeyX963()).size(), 32);

    // X stays the same while the lowest bit of Y flips, so the point keeps its valid shape but no
    // longer satisfies the curve equation.
    QByteArray offCurve = pointA;
    offCurve[64] = static_cast<char>(offCurve[64] ^ 1);
    EXPECT_THROW(a.sharedSecret(offCurve), CryptoError);
    EXPECT_THROW(a.sharedSecret(pointA.first(64)), CryptoError);
    // The length is right here, but the leading byte is not 0x04.
    EXPECT_THROW(a.sharedSecret(QByteArray(65, '\0')), CryptoError);
}

TEST(CryptoPrimitives, ConstantTimeEqualsComparesLengthAndContent)
{
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
}
