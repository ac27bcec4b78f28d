#pragma once
// The IException an operation throws; the test fails when it throws none.
#include "foundation/IException.h"

#include <gtest/gtest.h>

namespace TWTest {

template <class Op>
TW::IException thrownBy(Op&& op)
{
    try {
        op();
    } catch (const TW::IException& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return TW::IException(0, "");
}

} // namespace TWTest
