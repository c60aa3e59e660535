// The Failure a piece of code throws, for tests that check its number and words.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "platform/failure.h"

namespace nelvo::test {

// Runs `body` and returns the Failure it throws; fails the test when it throws none.
inline Failure failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Failure& f) {
        return f;
    }
    ADD_FAILURE() << "no Failure was thrown";
    return Failure(0, "");
}

}  // namespace nelvo::test
