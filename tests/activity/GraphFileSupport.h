#pragma once
// What the definition-file and stream tests share: every node, definition, rule,
// criterion and action kind registered, definition files written into a fresh folder,
// and the problems of a load without their position marker.
#include "activity/AActivityDefinition.h"
#include "activity/AGAction.h"
#include "activity/AGCriteria.h"
#include "activity/AGDecisionAlgorithm.h"
#include "activity/AGDefinition.h"
#include "activity/AGIniParser.h"
#include "activity/AGStream.h"
#include "activity/IDecisionNode.h"
#include "activity/IJoinNode.h"
#include "support/Run.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <string>
#include <vector>

namespace GraphFileTest {
using namespace TW;

class JoinCreator : public AGNodeCreator {
public:
    explicit JoinCreator(const char* kind) : m_kind(kind) {}
    CountedPointer<AGNode> Create() override { return makeCounted<IJoinNode>(TWString(m_kind)); }
    TWString GetName() const override { return m_kind; }

private:
    const char* m_kind;
};

class DecisionCreator : public AGNodeCreator {
public:
    CountedPointer<AGNode> Create() override { return makeCounted<IDecisionNode>(); }
    TWString GetName() const override { return "Decision"; }
};

inline void registerGraphKinds()
{
    AGNodeFactory& nodes = AGNodeFactory::instance();
    for (const char* kind : {"start", "stop", "link", "soft"})
        nodes.RegisterCreator(makeCounted<JoinCreator>(kind));
    nodes.RegisterCreator(makeCounted<DecisionCreator>());
    registerActivityNodeCreators(nodes);
    AActivityDefinitionFactory::instance().RegisterDefaultCreators();
    DecisionAlgorithmFactory::instance().registerBuiltins();
    CriteriaFactory::instance().registerBuiltins();
    AGActionRegistry::registerAll();
}

// The problems as "ERROR: ..." or "Warning: ...".
inline std::vector<std::string> messagesOf(const AGIniParser::Problems& problems)
{
    std::vector<std::string> out;
    for (const TWString& problem : problems) {
        const std::size_t marker = problem.find(": ");
        out.push_back(marker == TWString::npos ? problem.std() : problem.substr(marker + 2));
    }
    return out;
}

// A fresh folder for definition files, with every graph kind registered.
class GraphFolder {
public:
    GraphFolder() { registerGraphKinds(); }

    // Writes the text under the folder (subfolders made) and gives the path.
    std::string file(const std::string& name, const std::string& text)
    {
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            std::filesystem::create_directories(dir + "/" + name.substr(0, slash));
        std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
        out << text;
        return dir + "/" + name;
    }
    // Runs a shell command that must succeed; its output.
    std::string sh(const std::string& command)
    {
        int status = 0;
        std::string out = TWTest::runCommand(command, &status);
        EXPECT_EQ(status, 0) << command;
        return out;
    }

    TWTest::TempFolder folder{"tw-agini-"};
    const std::string dir = folder.path();
};

class GraphFiles : public testing::Test {
protected:
    std::string file(const std::string& name, const std::string& text) { return m_files.file(name, text); }
    std::string sh(const std::string& command) { return m_files.sh(command); }

    GraphFolder m_files;
    const std::string m_dir = m_files.dir;
};

} // namespace GraphFileTest
