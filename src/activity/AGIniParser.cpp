/*
 * Builds a graph of activity nodes, or a graph definition, from the named sections of a
 * configuration file. A section names further sections (followers, definitions, rules, start
 * points, information), and the Assign methods follow those names recursively. They share a cache
 * of nodes, rules and definitions by section name, which lets loops close, a depth count that
 * bounds the recursion, and a list of problems. Many faults are only noted in that list while
 * building goes on with a substitute; an exception ends the build, and the loops made so far are
 * then broken.
 */
#include "activity/AGIniParser.h"

#include "activity/AActivityDefinition.h"
#include "activity/AGAction.h"
#include "activity/AGCriteria.h"
#include "activity/AGDecisionAlgorithm.h"
#include "activity/AGDefinition.h"
#include "activity/AGStream.h"
#include "activity/CriteriaParser.h"
#include "activity/IActivityGraphDefinition.h"
#include "activity/IDecisionNode.h"
#include "activity/IJoinNode.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/VDictionary.h"

#include <cstdlib>

namespace TW {

namespace {

constexpr const char* kIniCategory = "Supervisor";
constexpr const char* kIniClass = "AGIniParser";

// An absent key and an empty value look the same here. Callers that must tell them apart, as for
// "visible" or "autoDone", ask contains() first.
TWString valueOf(const VDictionary& dict, std::string_view key)
{
    const IVariant* value = dict.find(key);
    return value ? value->toString() : TWString();
}

// The usual substitute where a path has no follower or its section is missing. Each call makes a
// new node, so stop nodes are not shared between paths.
CountedPointer<AGNode> newStopNode()
{
    return makeCounted<IJoinNode>(IJoinNode::Stop);
}

// Depth of sections leading into each other, held while one section is built.
class NestingScope {
public:
    NestingScope(int& depth, const TWString& section) : m_depth(depth)
    {
        if (++m_depth > AGIniParser::kMaxNesting) {
            // The destructor does not run for an object whose constructor throws, so the count is
            // taken back by hand before the throw.
            --m_depth;
            throw IException(ErrorCode::CheckFailed, "Sections lead into each other too deeply at " + section);
        }
    }
    ~NestingScope() { --m_depth; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;

private:
    int& m_depth;
};

} // namespace

// --- conversions ---

std::int32_t AGIniParser::toInteger(const TWString& text)
{
    // Base 0 lets the text choose its notation: "31" and "0x1F" both give 31, while "010" is octal
    // and gives 8. Text without a leading number gives 0. Reading as unsigned and keeping the low
    // 32 bits lets an id written as 0xFFFFFFFF come out as -1.
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 0);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

bool AGIniParser::toBoolean(const TWString& text)
{
    // Only the first character counts: "yes", "True" and "1" are true, while "on", "0" and an
    // empty text are false.
    return !text.empty() && TWString("YyTt1").find(text[0]) != TWString::npos;
}

// Every character of separators cuts on its own, and empty pieces are dropped. With ", " the text
// "A, B,,C" gives A, B and C; the space after the comma only produces an empty piece. Names that
// contain spaces therefore need a list split at "," alone.
std::vector<TWString> AGIniParser::splitList(const TWString& text, std::string_view separators)
{
    std::vector<TWString> items;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of(separators, pos);
        if (end == TWString::npos)
            end = text.size();
        if (end > pos)
            items.emplace_back(text.substr(pos, end - pos));
        // When no separator is left, end is the text's size, so pos passes it and the loop stops.
        pos = end + 1;
    }
    return items;
}

// Cuts at the last dot: "Lesson.Start" gives "Lesson" and "a.b.c" gives "a.b". A dot that stands
// before the last slash belongs to a folder, so "v1.2/Lesson" comes back whole.
TWString AGIniParser::baseName(const TWString& section)
{
    const std::size_t dot = section.rfind('.');
    if (dot == TWString::npos)
        return section;
    const std::size_t slash = section.find_last_of("\\/");
    if (slash != TWString::npos && dot < slash)
        return section;
    return section.substr(0, dot);
}

// Puts the section's name for %k and its base name for %b. In section "Lesson.Start", "%b.End"
// becomes "Lesson.End", which lets sections with a common prefix refer to each other without
// spelling it out. Only the first occurrence of each mark is replaced.
TWString AGIniParser::placeholders(const TWString& text, const TWString& section)
{
    TWString out = text;
    const std::size_t k = out.find("%k");
    if (k != TWString::npos)
        out.replace(k, 2, section);
    const std::size_t b = out.find("%b");
    if (b != TWString::npos)
        out.replace(b, 2, baseName(section));
    return out;
}

// --- loaders ---

CountedPointer<AGNode> AGIniParser::LoadNode(const TWString& path, const TWString& section, Problems* problems)
{
    // A missing file returns before the problem list is written, so a list passed in keeps what it
    // held.
    if (!IFile::exists(path))
        return CountedPointer<AGNode>();
    AGIniParser parser(path);
    CountedPointer<AGNode> node;
    try {
        node = parser.buildNode(section);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kIniCategory, kIniClass, "LoadNode", "Caught " << e << " while loading " << section);
        // Not logged again, since the line above did so. The entry also matters below: it makes
        // the problem list non-empty.
        parser.problem("LoadNode", true, "Caught " + e.toString(), false);
        node = nullptr;
    }
    // Copied out before the check below, so the caller learns the reasons even though it gets no
    // node. A warning counts as much as an error there: one follower that was not found and was
    // replaced by a stop node is enough to discard the whole graph.
    if (problems)
        *problems = parser.problems();
    if (!parser.problems().empty()) {
        // What was built goes; its loops would keep it alive otherwise.
        releaseAGGraph(node);
        node = nullptr;
    }
    return node;
}

// More lenient than LoadNode: a definition that was built with problems is still handed out and
// the result is true. A caller that wants a flawless definition has to look at the problem list as
// well.
bool AGIniParser::LoadDefinition(const TWString& path, const TWString& section,
                                 CountedPointer<IActivityGraphDefinition>& out, Problems* problems)
{
    out = nullptr;
    if (!IFile::exists(path))
        return false;
    AGIniParser parser(path);
    bool made = false;
    try {
        made = parser.buildDefinition(section, out);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kIniCategory, kIniClass, "LoadDefinition",
               "Caught " << e << " while loading " << section);
        parser.problem("LoadDefinition", true, "Caught " + e.toString(), false);
        made = false;
    }
    if (problems)
        *problems = parser.problems();
    if (!made) {
        releaseAGDefinition(out);
        out = nullptr;
    }
    return made;
}

AGIniParser::AGIniParser(const TWString& path)
    : m_config(std::make_unique<ReadOnlyAGConfigFile>(path)), m_path(path)
{
    const std::size_t slash = path.find_last_of("\\/");
    // Includes are looked up beside the main file: "data/ag.ini" gives "data/", and a bare
    // "ag.ini" gives "./".
    m_includeFolder = slash == TWString::npos ? TWString(".") : TWString(path.substr(0, slash));
    m_includeFolder += "/";
}

AGIniParser::~AGIniParser()
{
    // After a successful buildDefinition the cache is still filled, and this is where its
    // references go.
    dropCache();
}

void AGIniParser::dropCache()
{
    // Whatever failed half-built is released with the cache; objects that made it into
    // a graph live on there.
    m_cache.clear();
}

void AGIniParser::breakCachedLoops()
{
    // A failed build hands nothing out: its loops (followers, rules, a graph among its
    // own start points) must not keep it alive.
    for (auto& [name, cached] : m_cache) {
        // Nodes and graph definitions enter the cache before anything they lead to is built, so a
        // build that throws halfway still finds them here.
        if (cached.node)
            cached.node->ClearFollowers();
        // Only graph definitions hold nodes, through their start points. The test also makes the
        // cast valid, as the cache holds activity definitions in the same field.
        if (cached.definition && cached.definition->IsGraphDefinition())
            static_cast<IActivityGraphDefinition&>(*cached.definition).ClearStartPoints();
    }
    dropCache();
}

CountedPointer<AGNode> AGIniParser::buildNode(const TWString& section)
{
    CountedPointer<AGNode> node;
    try {
        AssignAGNode(section, node);
    } catch (...) {
        // Must run before the exception leaves: the cache is the one place from which all
        // half-built nodes can be reached, and dropping it with loops intact would leave them
        // holding each other.
        breakCachedLoops();
        throw;
    }
    dropCache();
    return node;
}

bool AGIniParser::buildDefinition(const TWString& section, CountedPointer<IActivityGraphDefinition>& out)
{
    out = nullptr;
    try {
        AssignAGDef(section, out);
    } catch (...) {
        breakCachedLoops();
        // Lets go of the definition that AssignAGDef had already put into the caller's pointer.
        out = nullptr;
        throw;
    }
    // A section that could not be found or included does not throw. It leaves the pointer null,
    // and that is reported as false here.
    return static_cast<bool>(out);
}

// --- helpers ---

void AGIniParser::problem(const char* method, bool error, const TWString& message, bool logged)
{
    m_problems.push_back(TWString(method) + ": " + (error ? "ERROR: " : "Warning: ") + message);
    if (logged)
        TW_LOG(error ? LogLevel::Error : LogLevel::Warning, kIniCategory, kIniClass, method, message);
}

AGIniParser::Section AGIniParser::section(const TWString& name)
{
    return m_config->getSection(name);
}

bool AGIniParser::followInclude(const char* method, const TWString& section, const VDictionary& dict, bool logged)
{
    const TWString include = valueOf(dict, "include");
    const TWString path = m_includeFolder + include;
    // A chain of includes that comes back to one already followed would never end.
    const bool fresh = m_followed.emplace(path, section).second;
    if (!fresh || !m_config->mergeInclude(path, section)) {
        problem(method, true,
                "Unable to open include file " + include + " referenced in section " + section + " of file " +
                    m_path);
        return false;
    }
    if (logged)
        TW_LOG(LogLevel::Debug, kIniCategory, kIniClass, method, "Reading " << section << " from " << include);
    return true;
}

// Finds a section and resolves its include. A null result means the caller has nothing left to
// build and must return: either the section was missing, or it had an include and again() has
// already filled the caller's result, or the include failed. Only the first case sets the missing
// flag.
AGIniParser::Section AGIniParser::sectionToBuild(const char* method, const TWString& name, bool quoted, bool logged,
                                                 const std::function<void()>& again, bool* missing)
{
    const Section dict = section(name);
    if (!dict) {
        problem(method, true,
                "Invalid file format in file " + m_path + ". Could not find section " +
                    (quoted ? TWString("'" + name + "'") : name));
        if (missing)
            *missing = true;
        return {};
    }
    if (dict->contains("include")) {
        if (followInclude(method, name, *dict, logged))
            again();
        return {};
    }
    return dict;
}

// An empty name ends the path with a stop node. The result can still be null, for example when the
// name is cached for a definition or a rule rather than a node.
CountedPointer<AGNode> AGIniParser::followerNode(const TWString& follower)
{
    if (follower.empty())
        return newStopNode();
    CountedPointer<AGNode> node;
    AssignAGNode(follower, node);
    return node;
}

// --- nodes ---

void AGIniParser::AssignAGNode(const TWString& name, CountedPointer<AGNode>& out)
{
    out = nullptr;
    const auto cached = m_cache.find(name);
    if (cached != m_cache.end()) {
        // One entry serves nodes, rules and definitions, so a name first used for another kind
        // gives null here. A node still under construction is returned as it is, which is how a
        // loop closes.
        out = cached->second.node;
        return;
    }
    // Taken after the cache lookup, so only sections really being built count towards the limit. A
    // long chain without any loop can reach it too, because each follower is built inside its
    // predecessor.
    NestingScope nesting(m_depth, name);
    bool missing = false;
    const Section dict = sectionToBuild("AssignAGNode", name, true, true, [&] { AssignAGNode(name, out); }, &missing);
    if (!dict) {
        // A missing section ends the path with a stop node and a noted problem. After a failed
        // include the result stays null, and the caller chooses the substitute.
        if (missing)
            out = newStopNode();
        return;
    }
    TW_LOG(LogLevel::Debug, kIniCategory, kIniClass, "AssignAGNode", "Found " << name);
    assignNodeByType(name, out, *dict);
}

void AGIniParser::assignNodeByType(const TWString& name, CountedPointer<AGNode>& out, const VDictionary& dict)
{
    const TWString type = placeholders(valueOf(dict, "type"), name);
    const TWString nodeName = placeholders(valueOf(dict, "name"), name);
    const std::int32_t oid = toInteger(valueOf(dict, "id"));
    if (type.empty()) {
        problem("assignNodeByType", true,
                "Section: '" + name + "' did not have a type set. Creating default stop node.");
        out = newStopNode();
        return;
    }
    out = AGNodeFactory::instance().CreateNode(type);
    // Cached before the followers are built: a section reached again is this node.
    m_cache[name].node = out;
    // Name, id and asset data are set before the branches below, so a section that leads back here
    // finds them in place.
    out->SetName(nodeName);
    out->SetId(oid);
    AssignAssetAware(name, *out, dict);
    // The methods called here cast the node without checking, so these tests are what makes the
    // casts valid.
    if (out->IsGraph())
        AssignAG(name, *out, dict);
    else if (out->IsActivity())
        AssignAct(name, *out, dict);
    else if (out->IsDecision())
        assignDecisionRules(name, *out, dict);
    else if (out->IsFlowNode())
        assignJoin(name, *out, dict);
}

void AGIniParser::AssignAG(const TWString& name, AGNode& node, const VDictionary& dict)
{
    assignActivityPart(name, node, dict, true);
}

void AGIniParser::AssignAct(const TWString& name, AGNode& node, const VDictionary& dict)
{
    assignActivityPart(name, node, dict, false);
}

// Common to graphs and activities, which differ only in the kind of definition they take. The
// follower is built to its end before the definition, so a section reachable from both is first
// built through the follower.
void AGIniParser::assignActivityPart(const TWString& name, AGNode& node, const VDictionary& dict, bool graph)
{
    const char* method = graph ? "AssignAG" : "AssignAct";
    auto& activity = static_cast<AActivityDefinition&>(node);
    const TWString follower = placeholders(valueOf(dict, "follower"), name);
    const TWString definition = placeholders(valueOf(dict, "definition"), name);
    const TWString savePoint = valueOf(dict, "savePoint");
    if (!savePoint.empty())
        activity.SetSavePoint(AActivityDefinition::parseSavePoint(savePoint));
    // Without the key the node keeps the visibility it was created with; an empty value, in
    // contrast, sets it to false.
    if (dict.contains("visible"))
        activity.SetVisible(toBoolean(valueOf(dict, "visible")));

    if (follower.empty()) {
        activity.AddFollower(newStopNode());
    } else {
        CountedPointer<AGNode> next;
        AssignAGNode(follower, next);
        if (!next) {
            problem(method, false, follower + " not found.");
            activity.AddFollower(newStopNode());
        } else if (next->IsFlowNode()) {
            activity.AddFollower(next);
        } else {
            // Graphs and activities only take flow nodes as followers.
            auto link = makeCounted<IJoinNode>(IJoinNode::Link);
            link->AddFollower(next);
            activity.AddFollower(link);
        }
    }

    // Without a definition the node stays in the graph, but the error recorded here makes LoadNode
    // discard the result.
    if (definition.empty()) {
        problem(method, true, name + " has definition not found.");
    } else if (graph) {
        CountedPointer<IActivityGraphDefinition> made;
        AssignAGDef(definition, made);
        activity.SetDefinition(made);
    } else {
        CountedPointer<IActivityDefinition> made;
        AssignActDef(definition, made);
        activity.SetDefinition(made);
    }

    if (dict.contains("info")) {
        const TWString info = valueOf(dict, "info");
        if (info.empty()) {
            problem(method, true, name + (graph ? " has empty info assigned." : " has no info assigned."));
        } else {
            CountedPointer<IActivityInformation> made;
            // The information is not cached: two activities that name the same section get
            // separate records.
            AssignActInfo(info, made);
            activity.SetInformation(made);
        }
    } else if (dict.contains("logName")) {
        problem(method, true, "We have logName = " + valueOf(dict, "logName") + ", but no info!", false);
    }
}

void AGIniParser::assignJoin(const TWString& name, AGNode& node, const VDictionary& dict)
{
    auto& join = static_cast<IJoinNode&>(node);
    // A stop node ends its path, so a "follower" key in its section is ignored.
    if (join.GetKind() == IJoinNode::Stop)
        return;
    const TWString follower = placeholders(valueOf(dict, "follower"), name);
    CountedPointer<AGNode> next = followerNode(follower);
    if (!next) {
        problem("assignJoin", false, follower + " not found.");
        next = newStopNode();
    }
    join.AddFollower(next);
}

void AGIniParser::assignDecisionRules(const TWString& name, AGNode& node, const VDictionary& dict)
{
    (void)name;
    auto& decision = static_cast<IDecisionNode&>(node);
    auto rules = makeCounted<IAGAdHocAlgorithm>();
    // The still empty rule set is attached first, because building a rule also builds its
    // follower, which may lead back to this decision.
    decision.SetRules(rules);
    for (const TWString& item : splitList(valueOf(dict, "rules"), ", ")) {
        CountedPointer<AGDecisionRule> rule;
        AssignRule(item, rule);
        // A rule whose section is missing, or whose include failed, is left out and the others are
        // kept. The problem has been noted by then.
        if (rule)
            rules->AddRule(rule);
    }
}

// --- rules ---

void AGIniParser::AssignRule(const TWString& name, CountedPointer<AGDecisionRule>& out)
{
    out = nullptr;
    const auto cached = m_cache.find(name);
    if (cached != m_cache.end()) {
        out = cached->second.rule;
        return;
    }
    NestingScope nesting(m_depth, name);
    const Section dict = sectionToBuild("AssignRule", name, false, false, [&] { AssignRule(name, out); });
    if (!dict)
        return;
    // The section is passed on with its name because placeholders in the follower, and the cache
    // entry, depend on that name.
    assignRuleSection(name, *dict, out);
}

void AGIniParser::assignRuleSection(const TWString& name, const VDictionary& dict,
                                    CountedPointer<AGDecisionRule>& out)
{
    out = makeCounted<AGDecisionRule>();
    // Cached while still empty. A follower that leads back to a decision listing this rule then
    // gets this same object, whose criteria are set by then but whose result is not.
    m_cache[name].rule = out;
    const TWString type = valueOf(dict, "type");
    const TWString follower = placeholders(valueOf(dict, "follower"), name);
    // The type doubles as the key of the text: with "type = criteria" the condition is read from
    // the key "criteria".
    const TWString text = valueOf(dict, type.std());
    out->SetId(toInteger(valueOf(dict, "id")));
    if (!type.equalsNoCase("criteria")) {
        problem("assignRuleSection", true, name + ": invalid type '" + type + "'");
        // Unlike a condition that does not parse, a wrong type is not replaced by anything. The
        // exception ends the whole build.
        throw IException(ErrorCode::CheckFailed, name + ": invalid type '" + type + "'");
    }
    bool parsed = false;
    try {
        // This parser only tests the text; its result is thrown away and the rule keeps the text
        // itself.
        CriteriaParser parser(text, true);
        parsed = static_cast<bool>(parser.criteria());
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kIniCategory, kIniClass, "assignRuleSection",
               "Caught " << e << " while parsing criteria.");
        m_problems.push_back(TWString("assignRuleSection: ERROR: Error parsing '") + text +
                             "'. Caught: " + e.toString());
    }
    if (parsed) {
        out->SetCriteria(makeCounted<IStringCriteria>(text));
    } else {
        // The rule stays in the list with the condition "false", so its id and follower are kept.
        // When the parser threw, the problem list gets two entries: the caught exception and the
        // general message below.
        out->SetCriteria(makeCounted<IStringCriteria>(TWString("false")));
        problem("assignRuleSection", true, "Error parsing '" + text + "'");
    }
    auto result = makeCounted<AGDecisionResult>(followerNode(follower));
    AssignAssetAware(name, *result, dict);
    out->SetResult(result);
}

// --- definitions ---

void AGIniParser::AssignAGDef(const TWString& name, CountedPointer<IActivityGraphDefinition>& out)
{
    out = nullptr;
    const auto cached = m_cache.find(name);
    if (cached != m_cache.end()) {
        // A name cached for a node, a rule or an activity definition gives null instead of a wrong
        // cast.
        if (cached->second.definition && cached->second.definition->IsGraphDefinition())
            out = CountedPointer<IActivityGraphDefinition>::share(
                static_cast<IActivityGraphDefinition*>(cached->second.definition.get()));
        return;
    }
    NestingScope nesting(m_depth, name);
    const Section dict = sectionToBuild("AssignAGDef", name, false, false, [&] { AssignAGDef(name, out); });
    if (!dict)
        return;
    const TWString defName = placeholders(valueOf(*dict, "name"), name);
    const TWString description = placeholders(valueOf(*dict, "description"), name);
    // Expanded before the list is split, so a mark is replaced only at its first occurrence in the
    // whole list, not once per item.
    const TWString startPoints = placeholders(valueOf(*dict, "startPoints"), name);
    const TWString defaultStart = placeholders(valueOf(*dict, "default"), name);
    TWString className = valueOf(*dict, "class");
    if (className.empty())
        className = "AG";
    const std::int32_t oid = toInteger(valueOf(*dict, "id"));
    if (defName.empty())
        problem("AssignAGDef", true, "Name cannot be empty for a definition: " + name);

    out = makeCounted<IActivityGraphDefinition>(defName, description, className, oid);
    out->SetDefer(toBoolean(valueOf(*dict, "defer")));
    // Cached at once, so that a start point leading back to this definition's graph
    // finds it rather than building it again.
    m_cache[name].definition = out;

    const std::vector<TWString> items = splitList(startPoints, ", ");
    if (items.empty()) {
        problem("AssignAGDef", false, "Creating default start node! Check '" + name + "' for error.");
        // A graph without start points gets a start node that leads straight to a stop node, and
        // that start becomes the default. The graph can then be entered, but it ends at once.
        auto start = makeCounted<IJoinNode>(IJoinNode::Start);
        start->SetName("Default Start");
        start->AddFollower(newStopNode());
        out->AddStartPoint(start);
        out->SetDefaultStartPointName("Default Start");
        return;
    }
    TWString chosen;
    for (const TWString& item : items) {
        CountedPointer<AGNode> node;
        AssignAGNode(item, node);
        if (!node) {
            problem("AssignAGDef", false, "Could not make start point from section " + item);
            continue;
        }
        out->AddStartPoint(node);
        // The default may be given as a section name or as a node name, but the node name is what
        // gets stored. If section "Retry" builds a node named "Second try", "default = Retry"
        // stores "Second try". With several matches the last one wins.
        if (defaultStart == item || defaultStart == node->GetName())
            chosen = node->GetName();
    }
    // "none" asks for no default. A name that matches no start point also leaves it empty, without
    // an entry in the problem list.
    out->SetDefaultStartPointName(defaultStart == "none" ? TWString() : chosen);
}

void AGIniParser::AssignActDef(const TWString& name, CountedPointer<IActivityDefinition>& out)
{
    out = nullptr;
    const auto cached = m_cache.find(name);
    if (cached != m_cache.end()) {
        if (cached->second.definition && !cached->second.definition->IsGraphDefinition())
            out = CountedPointer<IActivityDefinition>::share(
                static_cast<IActivityDefinition*>(cached->second.definition.get()));
        return;
    }
    NestingScope nesting(m_depth, name);
    const Section dict = sectionToBuild("AssignActDef", name, false, false, [&] { AssignActDef(name, out); });
    if (!dict)
        return;
    const TWString defName = placeholders(valueOf(*dict, "name"), name);
    const TWString description = placeholders(valueOf(*dict, "description"), name);
    const std::int32_t oid = toInteger(valueOf(*dict, "id"));
    TWString action = valueOf(*dict, "action");
    // The action names the key that holds its assignment: "action = scene" with "scene = Intro"
    // gives the assignment "Intro".
    TWString assignment = valueOf(*dict, action.std());
    const TWString assets = valueOf(*dict, "assets");
    const TWString actionData = valueOf(*dict, "actionData");
    const bool defer = toBoolean(valueOf(*dict, "defer"));

    if (defName.empty())
        problem("AssignActDef", true, "Name cannot be empty for a definition: " + name);
    if (action.empty()) {
        problem("AssignActDef", true, "Action cannot be empty for an activity definition: " + name);
        action = "null";
    }
    if (assignment.empty())
        problem("AssignActDef", true, "Action assignment cannot be empty for an activity definition: " + name);

    out = makeCounted<IActivityDefinition>(defName, description, TWString("Activity"), oid);
    out->SetDefer(defer);
    // Without the key, "script" and "null" actions get true and all others false. A given key wins
    // in both directions.
    const bool autoDone = dict->contains("autoDone") ? toBoolean(valueOf(*dict, "autoDone"))
                                                     : (action == "script" || action == "null");
    // Expanded before the asset loop, so that both sides of the comparison there are in their
    // final form.
    assignment = placeholders(assignment, name);

    CountedPointer<AGAction> made = AGActionRegistry::create(action);
    made->setAutoDone(autoDone);
    made->setActionData(actionData);
    made->setAssignment(assignment);
    out->SetAction(made);

    const std::int16_t assetType = action == "script" ? 2 : 1;
    bool assignmentListed = false;
    // Split at commas only and then trimmed, so an asset name may contain spaces.
    for (const TWString& item : splitList(assets, ",")) {
        const TWString asset = placeholders(item.trimmed(), name);
        if (asset.empty())
            continue;
        out->AddAsset(AssetDescKeyEx(asset, assetType));
        if (asset == assignment)
            assignmentListed = true;
    }
    // A scene or event needs its own assignment among the assets even if the section does not list
    // it. With "scene = Intro" and "assets = Music" the list becomes Music, Intro; an Intro
    // already listed is not added twice.
    if (!assignmentListed && (action == "scene" || action == "event"))
        out->AddAsset(AssetDescKeyEx(assignment, 1));
    // Caching can wait until the end here, unlike for nodes and graph definitions, because an
    // activity definition leads to no further sections.
    m_cache[name].definition = out;
}

// --- information ---

void AGIniParser::AssignActInfo(const TWString& name, CountedPointer<IActivityInformation>& out)
{
    out = nullptr;
    // Information sections name no others, so the depth can grow here only through includes.
    NestingScope nesting(m_depth, name);
    const Section dict = sectionToBuild("AssignActInfo", name, true, true, [&] { AssignActInfo(name, out); });
    if (!dict)
        return;
    TW_LOG(LogLevel::Debug, kIniCategory, kIniClass, "AssignActInfo", "Found " << name);
    assignActInfoFields(name, *dict, out);
}

void AGIniParser::assignActInfoFields(const TWString& name, const VDictionary& dict,
                                      CountedPointer<IActivityInformation>& out)
{
    const TWString infoName = valueOf(dict, "name");
    const TWString category = valueOf(dict, "category");
    if (infoName.empty())
        problem("assignActInfoFields", true, "Name is empty for " + name, false);
    if (category.empty())
        problem("assignActInfoFields", true, "Category is empty for " + name, false);
    else if (!IActivityInformation::IsValidCategory(category))
        problem("assignActInfoFields", true, "Invalid category " + category + " for " + name, false);
    // The record is made even when the name or category was refused above. The problems noted
    // there decide what the loader does with the result.
    out = makeCounted<IActivityInformation>(infoName, category, 0, TWString());
    if (dict.contains("difficulty"))
        out->m_difficulty = toInteger(valueOf(dict, "difficulty"));
    if (dict.contains("score"))
        out->m_score = valueOf(dict, "score");
}

// --- aliases, parameters, values ---

void AGIniParser::AssignAssetAware(const TWString& name, MAssetAware& object, const VDictionary& dict)
{
    for (const TWString& item : splitList(valueOf(dict, "aliases"), ", ")) {
        const std::size_t colon = item.find(':');
        const TWString aliasName = item.substr(0, colon);
        const TWString location = colon == TWString::npos ? TWString() : TWString(item.substr(colon + 1));
        const std::size_t dot = location.find('.');
        // The form is alias:table.key@letter. In "score:Run.total@K" the alias is "score", the
        // location parts are "Run" and "total", and the letter is K. The '@' is searched only
        // after the dot, so both must be present and in this order.
        const std::size_t at = dot == TWString::npos ? TWString::npos : location.find('@', dot + 1);
        if (dot == TWString::npos || at == TWString::npos) {
            problem("AssignAssetAware", true, "Alias invalid: " + item);
            continue;
        }
        // Only the first character after '@' is used, and an '@' at the very end counts as K.
        const char letter = at + 1 < location.size() ? location[at + 1] : 'K';
        const CountedPointer<IDataLocation> where =
            IDataLocation::fromLetter(location.substr(0, dot), location.substr(dot + 1, at - dot - 1), letter);
        if (!where) {
            // A mistyped store letter must not turn into persistent data.
            problem("AssignAssetAware", true, "Alias invalid: " + item);
            continue;
        }
        object.AddAlias(aliasName, where);
    }

    for (const TWString& listed : splitList(valueOf(dict, "parameters"), ", ")) {
        // The expanded name serves both as the key to look up and as the name of the parameter.
        const TWString item = placeholders(listed, name);
        const TWString value = valueOf(dict, item.std());
        if (value.empty()) {
            problem("AssignAssetAware", true, "The parameter " + item + " is empty for " + name);
            continue;
        }
        // "*hero" makes a reference to "hero"; anything else is read as a bag with an asset.
        if (value[0] == '*') {
            object.AddParameter(item, AGActivityParameter::reference(value.substr(1)));
            continue;
        }
        // Cut at every '(' or ')': the first piece is the bag, the second the asset.
        const std::size_t open = value.find_first_of("()");
        const TWString bag = TWString(value.substr(0, open)).trimmed();
        TWString asset;
        if (open != TWString::npos) {
            const std::size_t close = value.find_first_of("()", open + 1);
            asset = TWString(value.substr(open + 1, close == TWString::npos ? TWString::npos : close - open - 1))
                        .trimmed();
        }
        if (bag.empty())
            problem("AssignAssetAware", true, "Bag name is empty: " + value + " for " + item);
        object.AddParameter(item, AGActivityParameter::asset(bag, asset));
    }

    for (const TWString& listed : splitList(valueOf(dict, "values"), ", ")) {
        const TWString item = listed.trimmed();
        const TWString text = valueOf(dict, item.std());
        if (!text.empty()) {
            try {
                IStringCriteria check(text);
                // A trial run on a temporary criterion. An exception is only written to the debug
                // log and not to the problem list, so such a value does not make LoadNode reject
                // the graph.
                AGAssetList assets;
                check.CollectAssets(assets);
            } catch (const IException& e) {
                TW_LOG(LogLevel::Debug, kIniCategory, kIniClass, "AssignAssetAware",
                       "Caught " << e << " while checking " << item);
            }
        } else {
            problem("AssignAssetAware", false, "Possible error: " + item + " = " + text + ", in section " + name);
        }
        // Reached in all cases: a value that is empty or failed the trial is still added with its
        // text. The empty one has left a warning behind, which is enough for LoadNode to discard
        // the graph.
        object.AddActivityValue(item, text);
    }
}

} // namespace TW
