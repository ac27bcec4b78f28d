#include "activity/AGData.h"
#include "services/CachedObjectFixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// The program's store: the cached-object store on either back-end, offline.
class AGDataPersists : public TWTest::CachedObjectFixture {
protected:
    void saveAndReload(const std::string& backend)
    {
        open(backend, backend);
        {
            auto data = TW::makeCounted<TW::AGData>(42);
            data->setData("Progress", "score", TW::IVariant(7));
            data->setDataPath("Answers", {"quiz", "q1"}, TW::IVariant("b"));
            data->setTransientData("Scratch", "x", TW::IVariant(1));
            data->saveData(42, false);
            // A second save with one change adds to the object, never empties the rest.
            data->setData("Progress", "level", TW::IVariant(2));
            data->saveData(42, false);
        }
        open(backend, backend); // the same folder, as after a restart
        auto data = TW::makeCounted<TW::AGData>(42);
        data->loadData(42);
        EXPECT_EQ(data->getData("Progress", "score"), TW::IVariant(7));
        EXPECT_EQ(data->getData("Progress", "level"), TW::IVariant(2));
        EXPECT_EQ(data->getDataPath("Answers", {"quiz", "q1"}), TW::IVariant("b"));
        EXPECT_TRUE(data->isTransientSectionNull("Scratch"));

        TW::CachedObjectProxy proxy(owner(42), "AGData");
        const auto object = proxy.getData(42, true);
        std::vector<std::string> names;
        for (const auto& entry : *object)
            names.push_back(entry.first);
        EXPECT_EQ(names, (std::vector<std::string>{"Answers", "Progress"}));

        // Another user's data stays apart.
        auto other = TW::makeCounted<TW::AGData>(43);
        other->loadData(43);
        EXPECT_TRUE(other->isDataNull("Progress", "score"));
    }
};

TEST_F(AGDataPersists, SavedSectionsOutliveARestartOnEachBackend)
{
    for (const char* backend : {"file", "sqlite"}) {
        SCOPED_TRACE(backend);
        saveAndReload(backend);
    }
}
