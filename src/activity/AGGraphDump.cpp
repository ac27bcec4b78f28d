/*
 * Prints a graph or a graph definition as indented text by walking it depth first. One GraphDumper
 * serves one dump: node() and definition() call each other, because an activity leads to its
 * definition and a graph definition leads to the nodes at its start points. Both record what they
 * have printed in one shared set before going deeper, which is what makes the walk end on graphs
 * with loops.
 */
#include "activity/AGGraphDump.h"

#include "activity/AActivityDefinition.h"
#include "activity/AGAction.h"
#include "activity/AGCriteria.h"
#include "activity/AGDecisionAlgorithm.h"
#include "activity/IActivityGraphDefinition.h"
#include "activity/IDecisionNode.h"
#include "activity/IJoinNode.h"

#include <set>
#include <sstream>
#include <vector>

namespace TW {

namespace {

class GraphDumper {
public:
    std::ostringstream out;

    // Prints the node's own line, then its asset data, then whatever its kind leads to. The role
    // is the word the parent uses for the link, such as "root", "start" or "follower"; a null node
    // still gets a line, so a missing link shows up when two dumps are compared.
    void node(int depth, const char* role, const CountedPointer<AGNode>& node)
    {
        if (!node) {
            line(depth) << role << " none\n";
            return;
        }
        // The mark must be set before the followers are printed. If A leads to B and B back to A,
        // the second visit to A prints a short "follower -> ..." line and returns instead of
        // recursing forever.
        if (!m_seen.insert(node.get()).second) {
            line(depth) << role << " -> " << node->GetTypeName() << " \"" << node->GetName() << "\"\n";
            return;
        }
        std::ostream& text = line(depth);
        text << role << ' ' << node->GetTypeName() << " \"" << node->GetName() << "\" oid=" << node->GetOid();
        auto* activity = dynamic_cast<AActivityDefinition*>(node.get());
        if (activity)
            text << " savePoint=" << activity->GetSavePoint() << " visible=" << (activity->IsVisible() ? 1 : 0);
        text << '\n';
        assetAware(depth + 1, *node);
        if (activity) {
            if (const CountedPointer<IActivityInformation> info = activity->GetInformation())
                line(depth + 1) << "info \"" << info->m_name << "\" category=\"" << info->m_category
                                << "\" difficulty=" << info->m_difficulty << " score=\"" << info->m_score << "\"\n";
            definition(depth + 1, activity->GetDefinition());
            this->node(depth + 1, "follower", activity->GetFollower());
        } else if (auto* join = dynamic_cast<IJoinNode*>(node.get())) {
            // A join without a follower, such as a stop node, prints no follower line, whereas an
            // activity without one prints "follower none".
            if (join->GetFollower())
                this->node(depth + 1, "follower", join->GetFollower());
        } else if (auto* decision = dynamic_cast<IDecisionNode*>(node.get())) {
            rules(depth + 1, decision->GetRules());
        }
    }

    // An activity without a definition prints nothing here. A definition shared by several
    // activities is printed in full under the first and by name under the others.
    void definition(int depth, const CountedPointer<AGDefinition>& definition)
    {
        if (!definition)
            return;
        if (!m_seen.insert(definition.get()).second) {
            line(depth) << "definition -> " << definition->GetTypeName() << " \"" << definition->GetName() << "\"\n";
            return;
        }
        line(depth) << "definition " << definition->GetTypeName() << " \"" << definition->GetName()
                    << "\" oid=" << definition->GetOid() << " class=\"" << definition->GetClass()
                    << "\" description=\"" << definition->GetDescription() << "\" defer=" << definition->GetDefer()
                    << " deferred=" << definition->IsDeferred() << '\n';
        if (auto* graph = dynamic_cast<IActivityGraphDefinition*>(definition.get())) {
            line(depth + 1) << "default \"" << graph->GetDefaultStartPointName() << "\"\n";
            for (const auto& [name, start] : graph->GetStartPoints()) {
                line(depth + 1) << "start point \"" << name << "\"\n";
                // Two levels deeper, since the start point's name already takes the level between.
                node(depth + 2, "start", start);
            }
        } else if (auto* activity = dynamic_cast<IActivityDefinition*>(definition.get())) {
            assets(depth + 1, activity->GetAssets());
            if (const CountedPointer<AGAction> action = activity->GetAction())
                line(depth + 1) << "action " << action->kind() << " \"" << action->assignment()
                                << "\" autoDone=" << action->autoDone() << " data=\"" << action->actionData()
                                << "\"\n";
        }
    }

    // Accepts a definition given on its own.
    void topDefinition(const CountedPointer<IActivityGraphDefinition>& definition)
    {
        this->definition(0, definition);
    }

private:
    // Writes two spaces per level, so depth 3 gives six, and returns the stream for the caller to
    // finish the line. It adds no line break itself.
    std::ostream& line(int depth)
    {
        out << std::string(static_cast<std::size_t>(depth) * 2, ' ');
        return out;
    }

    void assets(int depth, const std::vector<AssetDescKeyEx>& keys)
    {
        for (const AssetDescKeyEx& key : keys) {
            line(depth) << "asset \"" << key.name << "\" type=" << key.type;
            if (!key.secondName.empty())
                out << " second=\"" << key.secondName << "\"";
            out << '\n';
        }
    }

    void assetAware(int depth, MAssetAware& object)
    {
        for (const auto& [name, alias] : object.GetAliases())
            line(depth) << "alias " << name << " = "
                        << (alias && alias->location() ? alias->location()->toString() : TWString("none")) << '\n';
        MAssetAware::Values values;
        object.GetActivityValues(values);
        // A null value prints the same as an empty text.
        for (const auto& [name, value] : values)
            line(depth) << "value " << name << " = \"" << (value ? value->text() : TWString()) << "\"\n";
        MAssetAware::Parameters parameters;
        object.GetParameters(parameters);
        // A reference shows as *name and an asset as bag(asset), the same notation the ini parser
        // reads for parameters.
        for (const auto& [name, parameter] : parameters) {
            std::ostream& text = line(depth);
            text << "parameter " << name << " = ";
            if (!parameter)
                text << "none";
            else if (parameter->isReference())
                text << '*' << parameter->referenceName();
            else
                text << parameter->assetBagName() << '(' << parameter->assetName() << ')';
            text << '\n';
        }
        assets(depth, object.GetAssets());
    }

    void rules(int depth, const CountedPointer<IAGAdHocAlgorithm>& algorithm)
    {
        if (!algorithm)
            return;
        for (const AGDecisionRulePtr& rule : algorithm->GetRules()) {
            if (!rule)
                continue;
            // Stays empty for a rule without criteria, which then prints as "".
            TWString criterion;
            if (rule->GetCriteria())
                rule->GetCriteria()->PrintOn(criterion);
            line(depth) << "rule " << rule->GetId() << " \"" << criterion << "\"\n";
            // Aliases, values and parameters can hang on the result of a rule as well as on a
            // node, so they are printed before the follower the rule leads to.
            if (const CountedPointer<AGDecisionResult>& result = rule->GetResult()) {
                assetAware(depth + 1, *result);
                node(depth + 1, "follower", result->GetFollower());
            }
        }
    }

    // Holds addresses of nodes and definitions alike. They serve only as identities and are not
    // followed, so the graph must stay alive and unchanged during the dump.
    std::set<const void*> m_seen;
};

} // namespace

// A null root gives the single line "root none".
TWString dumpAGGraph(const CountedPointer<AGNode>& root)
{
    GraphDumper dumper;
    dumper.node(0, "root", root);
    return dumper.out.str();
}

// A null definition gives an empty text, unlike a null root in dumpAGGraph.
TWString dumpAGDefinition(const CountedPointer<IActivityGraphDefinition>& definition)
{
    GraphDumper dumper;
    dumper.topDefinition(definition);
    return dumper.out.str();
}

} // namespace TW
