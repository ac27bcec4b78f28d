/*
 * Tests AGData and its data locations against a store kept in memory, which records each load and
 * save. The fixture installs that store and makes the data of user 42; tests then write sections,
 * save or load, and compare the recorded calls with the list of changed sections. Three stores of
 * sections take part: persistent (K), transient (T) and config (C), of which only the persistent
 * one is saved. Transactions work on a snapshot of the sections, and many tests read the captured
 * log lines to see how odd input was handled.
 */
#include "activity/AGData.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using TW::CountedPointer;
using TW::IDataLocation;
using TW::IVariant;
using TW::makeCounted;
using TW::TWString;
using TW::VDictionary;

namespace {

// Captures every line while alive.
class AGDataLog {
public:
    AGDataLog() : m_logger(makeCounted<TWTest::CapturingLogger>(0x1FF, 0))
    {
        // The list of loggers belongs to the whole process, so the destructor clears it again;
        // otherwise lines of later tests would land in this capture.
        TW::AppLog::addLogger(TW::SmartPointer<TW::Logger>(m_logger), "");
    }
    ~AGDataLog() { TW::AppLog::clearLoggers(2, ""); }
    TWTest::CapturingLogger* operator->() const { return m_logger.get(); }

private:
    CountedPointer<TWTest::CapturingLogger> m_logger;
};

// Records what reaches the store: the section names of each save, the loads by type.
class CountingAGDataStore : public TW::AGDataStore {
public:
    CountedPointer<VDictionary> load(const TW::NumberedName& owner, const TWString& type, std::uint32_t oid) override
    {
        lastOwner = owner;
        loads.push_back(std::string(type) + " " + std::to_string(oid));
        auto it = objects.find(std::string(type));
        // Hands out a new dictionary in either case, empty for a type that was never stored, so
        // the caller does not get null.
        return it == objects.end() ? makeCounted<VDictionary>() : makeCounted<VDictionary>(it->second);
    }
    void save(const TW::NumberedName& owner, const TWString& type, std::uint32_t,
              const std::vector<std::pair<TWString, CountedPointer<VDictionary>>>& sections, bool wait) override
    {
        lastOwner = owner;
        // Once a save has arrived while its thread held the lock of the watched data, the flag
        // stays true until the end of the test. With watched left null it stays false.
        lockHeld = lockHeld || (watched && watched->lock().heldByCurrentThread());
        std::vector<std::string> names;
        for (const auto& [name, dict] : sections) {
            names.push_back(name);
            // Replaces the sections that were sent and keeps the others, since a save carries only
            // what changed.
            objects[std::string(type)][name] = IVariant(*dict);
        }
        saves.push_back(names);
        waits.push_back(wait);
    }

    // The outer key is the object type, "AGData" or "ConfigData"; the inner dictionary maps
    // section names to their contents. Tests also fill it by hand to prepare a load.
    std::map<std::string, VDictionary> objects;
    std::vector<std::vector<std::string>> saves;
    std::vector<bool> waits;
    std::vector<std::string> loads;
    TW::NumberedName lastOwner;
    // Set by a test that wants the lock checked during save; not owned.
    TW::AGData* watched = nullptr;
    bool lockHeld = false;
};

class AGDataFixture : public testing::Test {
protected:
    std::shared_ptr<CountingAGDataStore> m_store = std::make_shared<CountingAGDataStore>();
    // The order of these members matters. The store has to exist before it is installed, and the
    // data is made after that. Destruction runs backwards, so the data goes first and its
    // destructor still meets this store.
    TW::ScopedInstall<std::shared_ptr<TW::AGDataStore>> m_install{&TW::AGData::setStore, m_store};
    CountedPointer<TW::AGData> m_data = makeCounted<TW::AGData>(42);

    // Saves, then returns all saves since the start of the test, not just the one made here.
    std::vector<std::vector<std::string>> savesNow()
    {
        m_data->saveData(42, false);
        return m_store->saves;
    }
};

using Names = std::vector<std::vector<std::string>>;

} // namespace

// Suite names as the tests are run by; the data class itself is always TW::AGData here.
class AGData : public AGDataFixture {};
class AGDataTransactions : public AGDataFixture {};
class DataLocation : public AGDataFixture {};

TEST_F(AGData, ReadsCreateTheSectionAndKey)
{
    // Has to be asked before the first read, because reading a missing key creates the section and
    // the key with a null value. That is why the section exists after getData while the key still
    // counts as null.
    EXPECT_TRUE(m_data->isSectionNull("Game"));
    EXPECT_TRUE(m_data->getData("Game", "level").isNull());
    EXPECT_FALSE(m_data->isSectionNull("Game"));
    EXPECT_TRUE(m_data->isDataNull("Game", "level"));
    EXPECT_TRUE(m_data->getSection("Game")->contains("level"));
    EXPECT_TRUE(m_data->getTransientData("Tmp", "a").isNull());
    EXPECT_FALSE(m_data->isTransientSectionNull("Tmp"));
    // Reads never count as changes.
    EXPECT_TRUE(m_data->changedSections().empty());
}

TEST_F(AGData, ConfigFallsBackToTheTransientConfigSection)
{
    // The fallback joins section and key into one name: speed in Game is looked up as Gamespeed in
    // the transient section Config. A whole section Game falls back to the transient section
    // ConfigGame.
    m_data->setTransientData("Config", "Gamespeed", IVariant(5));
    EXPECT_EQ(m_data->getConfigData("Game", "speed"), IVariant(5));
    EXPECT_EQ(m_data->getConfigSection("Game").get(), m_data->getTransientSection("ConfigGame").get());
    // This question looks at the config store alone, so the answer stays true although
    // getConfigData has just returned 5 from the fallback.
    EXPECT_TRUE(m_data->isConfigDataNull("Game", "speed"));

    m_store->objects["ConfigData"]["Game"] = IVariant(VDictionary{{"speed", 9}});
    m_data->loadData(42);
    EXPECT_EQ(m_data->getConfigData("Game", "speed"), IVariant(9));
    EXPECT_FALSE(m_data->isConfigDataNull("Game", "speed"));
    // A key the config section lacks still falls back.
    EXPECT_EQ(m_data->getConfigData("Game", "sp"), IVariant());
}

TEST_F(AGData, VerboseSetsLogTheirPlace)
{
    struct Case {
        const char* name;
        bool verbose;
        std::function<void(TW::AGData&)> write;
        const char* line; // nullptr: no "Setting" line
    };
    // A line gives the section, the keys joined by dots and the letter of the store: section A
    // with the keys b and c in the transient store reads A.b.c@T. Writes to the transient section
    // Status stay out of the log even when verbose is on.
    const std::vector<Case> cases = {
        {"persistent", true, [](TW::AGData& d) { d.setData("Progress", "score", IVariant(1)); },
         "Setting Progress.score@K"},
        {"transient", true, [](TW::AGData& d) { d.setTransientData("Scratch", "x", IVariant(1)); },
         "Setting Scratch.x@T"},
        {"status is quiet", true, [](TW::AGData& d) { d.setTransientData("Status", "x", IVariant(1)); }, nullptr},
        {"persistent path", true, [](TW::AGData& d) { d.setDataPath("A", {"b", "c"}, IVariant(1)); },
         "Setting A.b.c@K"},
        {"transient path", true, [](TW::AGData& d) { d.setTransientDataPath("A", {"b", "c"}, IVariant(1)); },
         "Setting A.b.c@T"},
        {"not verbose", false, [](TW::AGData& d) { d.setData("Progress", "score", IVariant(1)); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object in each round keeps the flag and the data of one case away from the next.
        auto data = makeCounted<TW::AGData>(42);
        data->setVerbose(c.verbose);
        AGDataLog log;
        c.write(*data);
        if (c.line) {
            EXPECT_EQ(log->countOf(c.line), 1u);
            EXPECT_EQ(log->levels().back(), TW::LogLevel::Debug);
        } else {
            EXPECT_EQ(log->countOf("Setting"), 0u);
        }
    }
}

TEST_F(AGData, PathEdgeCases)
{
    struct Case {
        const char* name;
        std::function<void(TW::AGData&)> act;
        const char* path;  // read back at the end
        IVariant expected; // its value
        const char* line;  // a log line expected, or nullptr
    };
    const std::vector<Case> cases = {
        {"missing steps become dictionaries", [](TW::AGData& d) { d.setDataPath("S", {"a", "b", "c"}, IVariant(3)); },
         "S.a.b.c", IVariant(3), nullptr},
        {"write through a value is refused",
         [](TW::AGData& d) {
             // S.a now holds the number 7, so the path S.a.b cannot go through it. The write is
             // refused, the 7 is kept and the log names the step that stopped it.
             d.setData("S", "a", IVariant(7));
             d.setDataPath("S", {"a", "b"}, IVariant(3));
         },
         "S.a", IVariant(7), "Not setting S.a.b@K: a holds no dictionary."},
        {"read through a value gives null", [](TW::AGData& d) { d.setData("S", "a", IVariant("text")); }, "S.a.b",
         IVariant(), nullptr},
        {"empty section: persistent write does nothing",
         [](TW::AGData& d) { d.setDataPath("", {"a"}, IVariant(1)); }, ".a", IVariant(), nullptr},
        {"empty key list writes nothing", [](TW::AGData& d) { d.setDataPath("S", {}, IVariant(1)); }, "S.x",
         IVariant(), nullptr},
        {"null step becomes a dictionary",
         [](TW::AGData& d) {
             // This read leaves S.a in place with a null value. Unlike a number or a text, a null
             // step may be replaced by a dictionary, so the write below goes through.
             d.getData("S", "a");
             d.setDataPath("S", {"a", "b"}, IVariant(2));
         },
         "S.a.b", IVariant(2), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = makeCounted<TW::AGData>(42);
        AGDataLog log;
        c.act(*data);
        const std::string path = c.path;
        const auto dot = path.find('.');
        std::vector<TWString> keys;
        // Cuts the part after the first dot at each further dot: "S.a.b.c" gives the section S and
        // the keys a, b and c, and ".a" gives an empty section with the key a. After the last key
        // e equals the length, so s moves one past it and the loop ends.
        for (std::size_t s = dot + 1, e; s <= path.size(); s = e + 1) {
            e = path.find('.', s);
            if (e == std::string::npos)
                e = path.size();
            keys.push_back(path.substr(s, e - s));
        }
        EXPECT_EQ(data->getDataPath(path.substr(0, dot), keys), c.expected);
        if (c.line)
            EXPECT_EQ(log->countOf(c.line), 1u);
        else
            EXPECT_EQ(log->countOf("Not setting"), 0u);
    }
    // The transient store writes into the section whose name is empty.
    m_data->setTransientDataPath("", {"a"}, IVariant(1));
    EXPECT_EQ(m_data->getTransientData("", "a"), IVariant(1));
    try {
        // A read needs at least one key to have an answer, so an empty list throws; a write with
        // an empty list does nothing, as the table above shows.
        m_data->getDataPath("S", {});
        ADD_FAILURE() << "no exception";
    } catch (const TW::IException& e) {
        EXPECT_EQ(e.code(), 9218);
        EXPECT_EQ(std::string(e.message()), "AGData::getData: key vector was empty - unexpected!");
    }
}

TEST_F(AGData, EraseMarksOnlyRealRemovals)
{
    m_data->setData("A", "k", IVariant(1));
    m_data->setTransientData("Scenes", "Options", IVariant(1));
    // Saving empties the list of changed sections, so what is listed further down comes from the
    // erase calls alone.
    m_data->saveData(42, false);
    // The key was not there, so nothing was removed and section A is not marked. Erasing k below
    // removes something and marks it.
    m_data->eraseData("A", "missing");
    EXPECT_TRUE(m_data->changedSections().empty());
    m_data->eraseData("A", "k");
    EXPECT_EQ(m_data->changedSections(), std::set<TWString>{"A"});
    m_data->clearSceneOptions();
    EXPECT_TRUE(m_data->isTransientDataNull("Scenes", "Options"));
    m_data->eraseAllTransientData();
    EXPECT_TRUE(m_data->isTransientSectionNull("Scenes"));
}

TEST_F(AGData, EraseAllDataSavesEverySectionEmptied)
{
    m_data->setData("A", "k", IVariant(1));
    m_data->setData("B", "k", IVariant(1));
    m_data->saveData(42, false);
    // This call saves by itself, which is why a second save arrives without saveData. A and B are
    // sent as empty dictionaries, because a section left out of a save would keep its stored
    // contents.
    m_data->eraseAllData();
    ASSERT_EQ(m_store->saves.size(), 2u);
    EXPECT_EQ(m_store->saves[1], (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(m_store->objects["AGData"]["A"].toDictionary()->empty());
}

TEST_F(AGData, AliasesAndTheirLogLines)
{
    AGDataLog log;
    // An alias that is null and an alias whose location is null are each refused with a line of
    // their own, and nothing is added.
    m_data->AddAlias(CountedPointer<TW::AGAlias>());
    m_data->AddAlias("none", CountedPointer<IDataLocation>());
    EXPECT_EQ(log->countOf("alias is nil!"), 1u);
    EXPECT_EQ(log->countOf("Crash averted! dataLoc.is_nil()!"), 1u);
    EXPECT_FALSE(m_data->hasAlias("none"));

    const auto where = IDataLocation::fromLetter("Progress", "score", 'K');
    TW::AGData::Aliases aliases;
    // The key in the map and the name inside the alias differ. The alias is reported and then
    // filed under its own name, so score is found and wrong is not.
    aliases["wrong"] = makeCounted<TW::AGAlias>("score", where);
    m_data->AddAliases(aliases);
    EXPECT_EQ(log->countOf("Aliases not consistent! wrong != score, which will cause a IDataLocation failure!"), 1u);
    EXPECT_FALSE(m_data->hasAlias("wrong"));
    EXPECT_EQ(m_data->GetAlias("score").get(), where.get());
    EXPECT_FALSE(m_data->GetAlias("other"));
}

TEST_F(AGData, ParametersResolveReferencesWhenAdded)
{
    AGDataLog log;
    TW::AGData::Parameters first;
    first["music"] = TW::AGActivityParameter::asset("Sounds", "theme");
    m_data->AddActivityParameters(first);
    TW::AGData::Parameters second;
    // A reference is replaced when it is added by the parameter it names: "again" ends up holding
    // the same object as music. "nothing" names no known parameter, so "lost" is logged and not
    // added.
    second["again"] = TW::AGActivityParameter::reference("music");
    second["lost"] = TW::AGActivityParameter::reference("nothing");
    m_data->AddActivityParameters(second);

    EXPECT_EQ(m_data->GetActivityParameter("again").get(), m_data->GetActivityParameter("music").get());
    EXPECT_EQ(log->countOf("found.is_nil! Unexpected!"), 1u);
    // A lookup that fails logs the missing name and then lists the parameters that exist, in order
    // of name. The listing is a Debug line as long as each entry has its parameter.
    EXPECT_FALSE(m_data->GetActivityParameter("lost"));
    EXPECT_EQ(log->countOf("Could not find parameter with alias of lost"), 1u);
    EXPECT_EQ(log->countOf("The AGData contains:\n\tagain = Sounds(theme)\n\tmusic = Sounds(theme)\n"), 1u);
    EXPECT_EQ(log->levels().back(), TW::LogLevel::Debug);

    // An entry without a parameter turns the listing into an error.
    TW::AGData::Parameters broken;
    broken["hole"] = CountedPointer<TW::AGActivityParameter>();
    m_data->AddActivityParameters(broken);
    m_data->GetActivityParameter("lost");
    EXPECT_EQ(log->countOf("\thole = NULL (Error!!!)"), 1u);
    EXPECT_EQ(log->levels().back(), TW::LogLevel::Error);
}

TEST_F(AGData, SaveSendsOnlyChangedSectionsWithoutTheLock)
{
    // Makes the store check the lock during the saves below. They have to arrive with the lock
    // released, so that threads using the data do not wait for the store.
    m_store->watched = m_data.get();
    m_data->setData("A", "k", IVariant(1));
    m_data->setData("B", "k", IVariant(1));
    // The read creates section C without marking it, so C does not appear in a save.
    m_data->getData("C", "k");
    m_data->saveData(42, true);
    m_data->setData("B", "k", IVariant(2));
    m_data->saveData(42, false);
    m_data->saveData(42, false); // nothing left: nothing sent
    // The first save sends A and B, the second only B, because A has not changed since. The third
    // finds nothing marked and does not call the store, so two entries remain here and in waits.
    EXPECT_EQ(m_store->saves, (Names{{"A", "B"}, {"B"}}));
    EXPECT_EQ(m_store->waits, (std::vector<bool>{true, false}));
    EXPECT_FALSE(m_store->lockHeld);
    EXPECT_EQ(m_store->lastOwner, (TW::NumberedName{42, "IUser"}));

    // A sent copy does not follow later changes.
    m_data->setData("A", "k", IVariant(5));
    EXPECT_EQ(*m_store->objects["AGData"]["A"].toDictionary()->find("k"), IVariant(1));
}

TEST_F(AGData, NoSaveKeepsChangesRecorded)
{
    m_data->setNoSave(true);
    m_data->setData("A", "k", IVariant(1));
    m_data->saveData(42, true);
    EXPECT_TRUE(m_store->saves.empty());
    // The save is skipped but the mark on A stays, so the change is still waiting if noSave is
    // switched off later.
    EXPECT_EQ(m_data->changedSections(), std::set<TWString>{"A"});
}

TEST_F(AGData, SaveSkipsBrokenSectionsWithTheirLines)
{
    AGDataLog log;
    // Three marked entries cannot be sent: an empty name, a name without a section, and a section
    // without a dictionary. Each is logged and passed over, and section A still goes out in the
    // same save.
    m_data->markChanged("");
    m_data->markChanged("Gone");
    m_data->setData("A", "k", IVariant(1));
    m_data->putNullSection(IDataLocation::Persistent, "Hole");
    m_data->markChanged("Hole");
    m_data->saveData(42, false);
    EXPECT_EQ(log->countOf("Unexpected empty module name for AGData cache entry "), 1u);
    EXPECT_EQ(log->countOf("Unexpected NULL pointer for AGData cache entry Gone"), 1u);
    EXPECT_EQ(log->countOf("Unexpected NULL pointer for AGData cache entry Hole"), 1u);
    EXPECT_EQ(m_store->saves, (Names{{"A"}}));
    // The marks of the skipped entries are gone too, so the next save does not report them again.
    EXPECT_TRUE(m_data->changedSections().empty());
}

TEST_F(AGData, LoadReadsBothObjectsAndKeepsOtherSections)
{
    m_store->objects["AGData"]["Progress"] = IVariant(VDictionary{{"score", 7}});
    // Odd holds a number where a dictionary belongs and is loaded as an empty section. The entry
    // below it has an empty name and is left out.
    m_store->objects["AGData"]["Odd"] = IVariant(3);
    m_store->objects["AGData"][""] = IVariant(VDictionary{{"x", 1}});
    m_store->objects["ConfigData"]["Game"] = IVariant(VDictionary{{"speed", 2}});
    // Progress exists on both sides: loading replaces the section as a whole, so the key old
    // disappears. Local is unknown to the store and stays as it is.
    m_data->setData("Progress", "old", IVariant(1));
    m_data->setData("Local", "k", IVariant(1));
    m_data->loadData(42);

    EXPECT_EQ(m_store->loads, (std::vector<std::string>{"AGData 42", "ConfigData 42"}));
    EXPECT_EQ(m_store->lastOwner, (TW::NumberedName{42, "IUser"}));
    EXPECT_EQ(m_data->getData("Progress", "score"), IVariant(7));
    EXPECT_TRUE(m_data->isDataNull("Progress", "old"));
    EXPECT_TRUE(m_data->getSection("Odd")->empty());
    EXPECT_TRUE(m_data->isSectionNull(""));
    EXPECT_EQ(m_data->getData("Local", "k"), IVariant(1));
    EXPECT_EQ(m_data->getConfigData("Game", "speed"), IVariant(2));

    // The id 0 is turned into -1 in the owner's name.
    EXPECT_EQ(makeCounted<TW::AGData>(0)->owner(), (TW::NumberedName{-1, "IUser"}));
}

TEST_F(AGData, CloneCopiesSectionsAndSharesAliasesAndParameters)
{
    m_data->setVerbose(true);
    m_data->setNoSave(true);
    m_data->setData("A", "k", IVariant(1));
    m_data->setDataPath("A", {"nested", "v"}, IVariant(1));
    m_data->setTransientData("T", "k", IVariant(2));
    // Config data goes in through the store and loadData, because writing through a config
    // location is refused.
    m_store->objects["ConfigData"]["C"] = IVariant(VDictionary{{"k", 3}});
    m_data->loadData(42);
    m_data->putNullSection(IDataLocation::Config, "Hole");
    const auto where = IDataLocation::fromLetter("A", "k", 'K');
    m_data->AddAlias("a", where);
    TW::AGData::Parameters params;
    params["p"] = TW::AGActivityParameter::asset("Bag", "x");
    m_data->AddActivityParameters(params);

    AGDataLog log;
    const CountedPointer<TW::AGData> copy = m_data->Clone();
    // The section Hole has no dictionary to copy, so Clone reports it with the letter of its store
    // and goes on with the others.
    EXPECT_EQ(log->countOf("Crash averted! Not expecting cit->second.is_nil() for @C."), 1u);
    EXPECT_EQ(copy->owner(), m_data->owner());
    EXPECT_EQ(copy->getData("A", "k"), IVariant(1));
    EXPECT_EQ(copy->getTransientData("T", "k"), IVariant(2));
    EXPECT_EQ(copy->getConfigData("C", "k"), IVariant(3));
    // The same pointers come back from both objects: aliases and parameters are shared, not
    // copied.
    EXPECT_EQ(copy->GetAlias("a").get(), where.get());
    EXPECT_EQ(copy->GetActivityParameter("p").get(), m_data->GetActivityParameter("p").get());

    // Own top-level sections, nested dictionaries shared; flags off (it saves).
    copy->setData("A", "k", IVariant(9));
    EXPECT_EQ(m_data->getData("A", "k"), IVariant(1));
    copy->setDataPath("A", {"nested", "v"}, IVariant(9));
    EXPECT_EQ(m_data->getDataPath("A", {"nested", "v"}), IVariant(9));
    copy->saveData(42, false);
    EXPECT_EQ(m_store->saves, (Names{{"A"}}));
}

TEST_F(AGDataTransactions, OnlyTheOutermostLevelDecides)
{
    m_data->beginTransaction();
    m_data->setData("A", "k", IVariant(1));
    m_data->beginTransaction();
    // This ends the inner level only: the depth goes from 2 to 1 and the value written at the
    // outer level stays.
    m_data->rollbackTransaction();
    EXPECT_EQ(m_data->transactionDepth(), 1);
    // A change made inside a transaction is not listed while the transaction is open. The
    // outermost commit hands it over, and the save further down then sends A.
    EXPECT_TRUE(m_data->changedSections().empty());
    m_data->commitTransaction();
    EXPECT_EQ(m_data->transactionDepth(), 0);
    EXPECT_EQ(m_data->getData("A", "k"), IVariant(1));
    EXPECT_EQ(savesNow(), (Names{{"A"}}));
    // Ends at depth 0 do nothing.
    m_data->commitTransaction();
    m_data->rollbackTransaction();
    EXPECT_EQ(m_data->transactionDepth(), 0);
}

TEST_F(AGDataTransactions, RollbackKeepsOutOfBandData)
{
    m_data->setData("Keep", "k", IVariant(1));
    m_data->beginTransaction(); // saves what changed before
    EXPECT_EQ(m_store->saves, (Names{{"Keep"}}));
    m_data->setData("A", "k", IVariant(1));
    m_data->setData("Keep", "k", IVariant(2));
    // The last argument picks the store: false writes to the persistent section Oob, true to the
    // transient section Tmp.
    m_data->setOOBData("Oob", "k", IVariant(3), false);
    m_data->setOOBData("Tmp", "k", IVariant(4), true);
    m_data->setTransientData("Tmp", "other", IVariant(5));
    // Drops A, sets Keep back to 1 and removes the ordinary key other from Tmp. The out-of-band
    // key k in that same section survives, so the rule works by key and not by section.
    m_data->rollbackTransaction();

    EXPECT_TRUE(m_data->isDataNull("A", "k"));
    EXPECT_EQ(m_data->getData("Keep", "k"), IVariant(1));
    EXPECT_EQ(m_data->getData("Oob", "k"), IVariant(3));
    EXPECT_EQ(m_data->getTransientData("Tmp", "k"), IVariant(4));
    EXPECT_TRUE(m_data->isTransientDataNull("Tmp", "other"));
    // A and Keep were rolled back and are not waiting to be saved. Oob was written out of band, so
    // its change still counts and goes out with the next save.
    EXPECT_EQ(savesNow(), (Names{{"Keep"}, {"Oob"}}));
}

TEST_F(AGDataTransactions, NestedDictionariesAreSharedWithTheSnapshot)
{
    m_data->setDataPath("A", {"inner", "k"}, IVariant(1));
    m_data->beginTransaction();
    // The snapshot copies each section but not the dictionaries inside it. This write therefore
    // changes the snapshot as well, and the rollback leaves 2 in place; only keys directly in a
    // section are restored.
    m_data->setDataPath("A", {"inner", "k"}, IVariant(2));
    m_data->rollbackTransaction();
    EXPECT_EQ(m_data->getDataPath("A", {"inner", "k"}), IVariant(2));
}

TEST_F(AGDataTransactions, AbortAndDestructionRestore)
{
    m_data->setData("A", "k", IVariant(1));
    m_data->beginTransaction();
    m_data->beginTransaction();
    m_data->setData("A", "k", IVariant(2));
    // Ends both levels at once and restores the outer snapshot. A single rollback at this point
    // would only lower the depth from 2 to 1 and keep the new value.
    m_data->abortTransaction();
    EXPECT_EQ(m_data->transactionDepth(), 0);
    EXPECT_EQ(m_data->getData("A", "k"), IVariant(1));

    auto other = makeCounted<TW::AGData>(7);
    other->beginTransaction();
    other->setData("A", "k", IVariant(1));
    other.reset(); // the destructor aborts: nothing saved afterwards
    // The one save comes from the first beginTransaction on m_data, which sent the value set just
    // before it. The write to other was inside its transaction and never reached the store.
    EXPECT_EQ(m_store->saves, (Names{{"A"}}));
}

TEST_F(AGDataTransactions, SectionsWithoutDictionaryAreSkipped)
{
    m_data->setData("A", "k", IVariant(1));
    m_data->putNullSection(IDataLocation::Persistent, "HoleK");
    m_data->putNullSection(IDataLocation::Transient, "HoleT");
    AGDataLog log;
    m_data->beginTransaction();
    m_data->rollbackTransaction();
    // Each section without a dictionary is reported once for begin and rollback together, not once
    // for each step.
    EXPECT_EQ(log->countOf("Crash averted! Not expecting cit->second.is_nil() for @K."), 1u);
    EXPECT_EQ(log->countOf("Crash averted! Not expecting cit->second.is_nil() for @T."), 1u);
    EXPECT_EQ(m_data->getData("A", "k"), IVariant(1));
    EXPECT_TRUE(m_data->isSectionNull("HoleK"));
}

TEST_F(DataLocation, KindLettersAndParsing)
{
    struct Case {
        const char* text;
        bool made;
        const char* section;
        const char* path;
        std::int32_t kind;
        bool simple;
    };
    // A location is written as section, dot, key path, @ and an upper-case store letter. The first
    // dot ends the section, so "Scratch.a.b@T" has the path a.b, which makes it not simple. An
    // unknown or lower-case letter, a missing letter, a missing key or an empty section gives null
    // and no exception.
    const Case cases[] = {
        {"Progress.score@K", true, "Progress", "score", IDataLocation::Persistent, true},
        {"Scratch.a.b@T", true, "Scratch", "a.b", IDataLocation::Transient, false},
        {"Cfg.speed@C", true, "Cfg", "speed", IDataLocation::Config, true},
        {"Progress.score@X", false, "", "", 0, false},
        {"Progress.score@k", false, "", "", 0, false},
        {"Progress.score", false, "", "", 0, false},
        {"Progress@K", false, "", "", 0, false},
        {".score@K", false, "", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto where = IDataLocation::parse(c.text);
        ASSERT_EQ(bool(where), c.made);
        if (!where)
            continue;
        EXPECT_EQ(std::string(where->section()), c.section);
        EXPECT_EQ(std::string(where->keyPath()), c.path);
        EXPECT_EQ(where->kind(), c.kind);
        EXPECT_EQ(where->isSimple(), c.simple);
        EXPECT_EQ(std::string(where->toString()), c.text);
    }
}

TEST_F(DataLocation, ReadsAndWritesThroughEachStore)
{
    // The empty step between the two dots is dropped, so this location leads to the keys a and b,
    // as the direct read below shows.
    const auto k = IDataLocation::fromLetter("P", "a..b", 'K');
    const auto t = IDataLocation::fromLetter("T", "x", 'T');
    k->SetData(*m_data, IVariant(1));
    t->SetData(*m_data, IVariant(2));
    EXPECT_EQ(m_data->getDataPath("P", {"a", "b"}), IVariant(1));
    EXPECT_EQ(k->GetData(*m_data), IVariant(1));
    EXPECT_EQ(t->GetData(*m_data), IVariant(2));
    EXPECT_EQ(m_data->changedSections(), std::set<TWString>{"P"});
    m_data->saveData(42, false);
    // Marking a transient location changes nothing, since transient sections are not saved.
    // Marking the persistent one lists P again without a new value being written.
    t->markChanged(*m_data);
    EXPECT_TRUE(m_data->changedSections().empty());
    k->markChanged(*m_data);
    EXPECT_EQ(m_data->changedSections(), std::set<TWString>{"P"});
}

TEST_F(DataLocation, ConfigAliasReadsButRefusesWrites)
{
    m_store->objects["ConfigData"]["Cfg"] = IVariant(VDictionary{{"speed", 3}});
    m_data->loadData(42);
    m_data->AddAlias("speed", IDataLocation::fromLetter("Cfg", "speed", 'C'));
    const auto where = m_data->GetAlias("speed");
    ASSERT_TRUE(where);
    AGDataLog log;
    EXPECT_EQ(where->GetData(*m_data), IVariant(3));
    where->SetData(*m_data, IVariant(4));
    // The refusal is a Warning in the log, not an exception, and the loaded value 3 stays.
    EXPECT_EQ(log->countOf("Attempting to write config data. Do not allow this for: Cfg.speed"), 1u);
    EXPECT_EQ(log->levels().back(), TW::LogLevel::Warning);
    EXPECT_EQ(where->GetData(*m_data), IVariant(3));
    EXPECT_TRUE(m_data->changedSections().empty());
}

TEST_F(DataLocation, RequestFormRoundTrips)
{
    TW::Request out("Test", "location");
    const auto where = IDataLocation::fromLetter("Scratch", "a.b", 'T');
    IDataLocation::write(out, where.get());
    // A missing location is written as well, so it keeps its place among the values and is read
    // back as null.
    IDataLocation::write(out, nullptr);
    // A location put together by hand: the byte 1 for a location that is present, then section,
    // key path and the kind as one byte. 9 is none of the known kinds, so the third read throws.
    out << static_cast<unsigned char>(1) << std::string("S") << std::string("k") << static_cast<unsigned char>(9);
    out.finalize(false);
    out.seekToBody();
    const auto back = IDataLocation::read(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toString(), where->toString());
    EXPECT_FALSE(IDataLocation::read(out));
    try {
        IDataLocation::read(out);
        ADD_FAILURE() << "an unknown kind was accepted";
    } catch (const TW::IException& e) {
        EXPECT_EQ(e.code(), 9218);
    }
}

TEST_F(AGData, WriterAndSaverThreadsShareTheData)
{
    constexpr int kWrites = 2000;
    // Writes while the main thread saves, so sections are marked again while a save is collecting
    // them. A mark lost in between would leave the store behind the data after the last save.
    std::thread writer([&] {
        for (int i = 1; i <= kWrites; ++i) {
            m_data->setData("Progress", "score", IVariant(i));
            // i % 7 spreads the writes over the keys 0 to 6 under q, so a nested dictionary keeps
            // changing while saves go on.
            m_data->setDataPath("Answers", {"q", std::to_string(i % 7)}, IVariant(i));
        }
    });
    for (int i = 0; i < 200; ++i)
        m_data->saveData(42, false);
    writer.join();
    // After join nobody writes any more, so once this save is through the store must hold the last
    // score, 2000, and no section may still be marked.
    m_data->saveData(42, true);
    const auto progress = m_store->objects["AGData"]["Progress"].toDictionary();
    EXPECT_EQ(*progress->find("score"), IVariant(kWrites));
    EXPECT_TRUE(m_data->changedSections().empty());
}
