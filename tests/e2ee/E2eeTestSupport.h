/*
 * Gives the encryption tests two values they can compare and print: how an operation ended, and
 * what a SessionE2EE looked like at one moment. A test takes a StateSnapshot, runs the operation
 * through outcomeOf, and compares a second snapshot with the first to show that a refusal changed
 * nothing.
 */
#pragma once

#include "protocol/e2ee/CryptoError.h"
#include "protocol/e2ee/E2eeError.h"
#include "protocol/e2ee/SessionE2EE.h"

#include <gtest/gtest.h>

#include <optional>

namespace parlor::test
{

// What an operation ended with: nothing thrown, an E2eeError case, or a crypto::CryptoError.
struct Outcome {
    enum class Kind { ok, e2ee, crypto };
    Kind kind = Kind::ok;
    E2eeError::Code code {};

    static Outcome success() { return {}; }
    static Outcome e2ee(E2eeError::Code code) { return { Kind::e2ee, code }; }
    static Outcome crypto() { return { Kind::crypto, {} }; }
    // The code counts only for E2eeError outcomes; for the other kinds it is just the default
    // value.
    bool operator==(const Outcome& other) const
    {
        return kind == other.kind && (kind != Kind::e2ee || code == other.code);
    }
};

inline void PrintTo(const Outcome& outcome, std::ostream* out)
{
    switch (outcome.kind) {
    case Outcome::Kind::ok:
        *out << "no error";
        break;
    case Outcome::Kind::e2ee:
        *out << "E2eeError." << E2eeError::name(outcome.code).toStdString();
        break;
    case Outcome::Kind::crypto:
        *out << "CryptoError";
        break;
    }
}

// Turns the two expected exception types into values. Anything else passes through, so googletest
// reports it as a failure instead of a refusal.
template <class F> Outcome outcomeOf(F&& operation)
{
    try {
        operation();
    } catch (const E2eeError& error) {
        return Outcome::e2ee(error.code());
    } catch (const crypto::CryptoError&) {
        return Outcome::crypto();
    }
    return Outcome::success();
}

// The fields an operation must leave alone when it fails.
struct StateSnapshot {
    bool hasGroupKey;
    QString epoch;
    QString remoteKeySenderID;
    QString remotePublicKey;
    bool peerConfirmed;
    qint64 sendCounter;
    // Only emptiness is kept, so a test that cares about a particular counter must check it
    // separately.
    bool replayRecordEmpty;
    QString securityCode;

    explicit StateSnapshot(const SessionE2EE& state)
        : hasGroupKey(state.hasGroupKey())
        , epoch(state.epoch())
        , remoteKeySenderID(state.remoteKeySenderID())
        , remotePublicKey(state.remotePublicKey())
        , peerConfirmed(state.peerConfirmed())
        , sendCounter(state.sendCounter())
        , replayRecordEmpty(state.receivedCounters().isEmpty())
        , securityCode(state.securityCode())
    {
    }
    bool operator==(const StateSnapshot&) const = default;
};

// Lives in the namespace of StateSnapshot because googletest finds PrintTo by argument-dependent
// lookup.
inline void PrintTo(const StateSnapshot& s, std::ostream* out)
{
    *out << "{key=" << s.hasGroupKey << " epoch=" << s.epoch.toStdString()
         << " sender=" << s.remoteKeySenderID.toStdString() << " confirmed=" << s.peerConfirmed
         << " sendCounter=" << s.sendCounter << " replayEmpty=" << s.replayRecordEmpty
         << " code=" << s.securityCode.toStdString() << "}";
}

} // namespace parlor::test
