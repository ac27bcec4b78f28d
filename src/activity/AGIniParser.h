#pragma once
// Builds activity graphs from definition files: INI text in which each section
// describes one node, graph definition, activity definition, information record or
// decision rule, and objects name each other by section. A section holding "include"
// is replaced by the section of that name in the named file.
#include "activity/AGConfigFile.h"
#include "activity/AGNode.h"
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace TW {

class AGDecisionRule;
class AGDefinition;
class IActivityDefinition;
class IActivityGraphDefinition;
class IActivityInformation;
class VDictionary;

class AGIniParser {
public:
    // The problems found, in order, each "<method>: ERROR: <message>" or
    // "<method>: Warning: <message>".
    using Problems = std::vector<TWString>;

    // Nothing when no file is there, when any problem was recorded or when the build
    // failed. The problems go to *problems when given.
    static CountedPointer<AGNode> LoadNode(const TWString& path, const TWString& section,
                                           Problems* problems = nullptr);
    // True with the definition when one was made, whatever problems were recorded.
    static bool LoadDefinition(const TWString& path, const TWString& section,
                               CountedPointer<IActivityGraphDefinition>& out, Problems* problems = nullptr);

    explicit AGIniParser(const TWString& path);
    ~AGIniParser();
    AGIniParser(const AGIniParser&) = delete;
    AGIniParser& operator=(const AGIniParser&) = delete;

    CountedPointer<AGNode> buildNode(const TWString& section);
    bool buildDefinition(const TWString& section, CountedPointer<IActivityGraphDefinition>& out);
    const Problems& problems() const { return m_problems; }
    const TWString& includeFolder() const { return m_includeFolder; }

    // The conversions of the file's values.
    static std::int32_t toInteger(const TWString& text);
    static bool toBoolean(const TWString& text);
    static std::vector<TWString> splitList(const TWString& text, std::string_view separators);
    static TWString baseName(const TWString& section);
    // The first "%k" becomes the section, then the first "%b" its base name.
    static TWString placeholders(const TWString& text, const TWString& section);

    // How deep sections may lead into each other before the build stops.
    static constexpr int kMaxNesting = 1500;

private:
    struct Cached {
        CountedPointer<AGNode> node;
        CountedPointer<AGDefinition> definition;
        CountedPointer<AGDecisionRule> rule;
    };
    using Section = CountedPointer<VDictionary>;

    void AssignAGNode(const TWString& section, CountedPointer<AGNode>& out);
    void assignNodeByType(const TWString& section, CountedPointer<AGNode>& out, const VDictionary& dict);
    void AssignAG(const TWString& section, AGNode& node, const VDictionary& dict);
    void AssignAct(const TWString& section, AGNode& node, const VDictionary& dict);
    void assignActivityPart(const TWString& section, AGNode& node, const VDictionary& dict, bool graph);
    void assignJoin(const TWString& section, AGNode& node, const VDictionary& dict);
    void assignDecisionRules(const TWString& section, AGNode& node, const VDictionary& dict);
    void AssignAGDef(const TWString& section, CountedPointer<IActivityGraphDefinition>& out);
    void AssignActDef(const TWString& section, CountedPointer<IActivityDefinition>& out);
    void AssignActInfo(const TWString& section, CountedPointer<IActivityInformation>& out);
    void assignActInfoFields(const TWString& section, const VDictionary& dict,
                             CountedPointer<IActivityInformation>& out);
    void AssignRule(const TWString& section, CountedPointer<AGDecisionRule>& out);
    void assignRuleSection(const TWString& section, const VDictionary& dict, CountedPointer<AGDecisionRule>& out);
    void AssignAssetAware(const TWString& section, MAssetAware& object, const VDictionary& dict);

    // The section's content, or none (the missing-section problems are the caller's).
    Section section(const TWString& name);
    // The content of a section to build now: none when it is missing (the problem
    // recorded, *missing set) or when it held "include" (again has then built the
    // section merged in its place, or the failure was recorded).
    Section sectionToBuild(const char* method, const TWString& name, bool quoted, bool logged,
                           const std::function<void()>& again, bool* missing = nullptr);
    // Follows the section's "include": true when the section was replaced.
    bool followInclude(const char* method, const TWString& section, const VDictionary& dict, bool logged);
    // A follower section's node, or a new "stop" node for an empty name.
    CountedPointer<AGNode> followerNode(const TWString& follower);
    void problem(const char* method, bool error, const TWString& message, bool logged = true);
    void dropCache();
    void breakCachedLoops();

    std::unique_ptr<ReadOnlyAGConfigFile> m_config;
    TWString m_path;
    TWString m_includeFolder;
    std::map<TWString, Cached, ByteStringLess> m_cache;
    std::set<std::pair<TWString, TWString>> m_followed;
    Problems m_problems;
    int m_depth = 0;
};

} // namespace TW
