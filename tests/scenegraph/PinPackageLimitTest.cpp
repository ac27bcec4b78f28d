// A pin package holds what its one-byte stored count can: a 256th pin is
// refused when added, with the reason in the log, and nothing is lost on save.
#include "PinTestDoubles.h"
#include "RecordFixtures.h"
#include "foundation/MemStorage.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

TEST(PinPackageLimit, AFullPackageRefusesNewNamesAndKeepsEveryPinOnSave)
{
    // The name table runs from P0 to P259 but only P0 to P254 become pins, so P255 to P259 can be
    // added later and still have an entry for the save.
    NumberedPins pins("Full", 260, 255);
    ValueNode& node = pins.node;
    IPinPackage* package = pins.package;
    ASSERT_EQ(package->pinCount(), 255u);

    struct Case {
        const char* what;
        const char* name;
        bool removeFirst; // "P0" goes before the add
        bool added;
        std::size_t countAfter;
    };
    // The rows share one package and run in order, so each must leave 255 pins for the next. The
    // last goes from 255 to 254 by removing P0, then back to 255 with P256.
    const Case cases[] = {
        {"a 256th name is refused", "P255", false, false, 255},
        {"another one too", "P259", false, false, 255},
        {"a name present is replaced", "P7", false, true, 255},
        {"room made by a removal is taken", "P256", true, true, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.removeFirst)
            package->removePin(package->FindPin(atom("P0")));
        TWTest::LogCapture log;
        IPin* pin = addPin(&node, c.name, PropId::Visible);
        EXPECT_EQ(pin != nullptr, c.added);
        EXPECT_EQ(package->FindPin(atom(c.name)) != nullptr, c.added);
        EXPECT_EQ(package->pinCount(), c.countAfter);
        // The message is expected exactly when the add is refused, so a replacement must not log
        // it.
        EXPECT_EQ(log->contains(std::string("Pin ") + c.name + " refused: Full already has 255 pins"), !c.added)
            << testing::PrintToString(log->lines());
    }

    ValueNode back("Back");
    IPinPackage read(&back);
    EXPECT_TRUE(pins.writeAndRead(read));
    // This must stop the test on a mismatch, as the loop below indexes both packages with one
    // count.
    ASSERT_EQ(read.pinCount(), package->pinCount());
    for (std::size_t i = 0; i < read.pinCount(); ++i)
        EXPECT_TRUE(read.GetPin(i)->equal(*package->GetPin(i))) << i;
    // P256 took the freed place, so finding it shows that a late addition is stored too.
    EXPECT_NE(read.FindPin(atom("P256")), nullptr);
}
