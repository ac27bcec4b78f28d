// Paths between nodes. Names are separated by "."; "/" appears only at the
// start: "/" is the file's "Contents" group, "//" the file node itself.
#include "foundation/AppLog.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <vector>

namespace TW {

namespace {

// Where siblings share a name, the first in child order wins.
ISceneGNode* childNamed(MGroup* group, std::string_view name)
{
    for (ISceneGNode* child : group->children())
        if (child->name().view() == name)
            return child;
    return nullptr;
}

// Walks the names of the path from the position, starting at the group.
ISceneGNode* resolveNames(MGroup* group, std::string_view path, std::size_t pos)
{
    bool first = true;
    for (;;) {
        // Only the first name may also end at a "/": "A/B.C" walks A, B, C, while "A.B/C" looks in
        // A for a child called "B/C".
        std::size_t end = first ? path.find_first_of("./", pos) : path.find('.', pos);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view name = path.substr(pos, end - pos);
        // An empty name ends the walk at the group reached, which is how "/", "./" and "../" name
        // a group themselves.
        if (name.empty())
            return group;
        ISceneGNode* child = childNamed(group, name);
        // The last name may be any kind of node; only the names before it must be groups.
        if (!child || end >= path.size())
            return child;
        MGroup* next = child->asGroup();
        if (!next) {
            TW_LOG(LogLevel::Info, "UI", "ISceneGNode", "GetNodeFromPath", "'" << path << "' is NOT a Group node");
            return nullptr;
        }
        group = next;
        pos = end + 1;
        first = false;
    }
}

} // namespace

ISceneGNode* ISceneGNode::GetNodeFromPath(std::string_view path)
{
    if (path.empty())
        return this;
    // The rest of the text is one global name, not a path, and a global that is not a group gives
    // null.
    if (path.size() > 2 && path.substr(0, 2) == "G ") {
        ISceneFile* file = GetFileBase();
        ISceneGNode* global = file ? file->findGlobalNode(NameAtomTable::intern(path.substr(2))) : nullptr;
        return global ? global->asGroup() : nullptr;
    }
    MGroup* start = nullptr;
    std::size_t pos = 0;
    if (path[0] == '/') {
        ISceneFile* file = GetFileBase();
        if (!file)
            return nullptr;
        if (path.size() >= 2 && path[1] == '/') {
            start = file->fileGroup();
            pos = 2;
        } else {
            start = file->contentsGroup();
            pos = 1;
        }
    } else if (path.size() >= 2 && path.substr(0, 2) == "./") {
        start = asGroup();
        pos = 2;
    } else if (path[0] != '.') {
        start = asGroup();
    } else {
        ISceneGNode* node = this;
        // Each "../" climbs one parent, so "../../A" goes up two and starts reading names at
        // position 6; climbing past the root gives null.
        while (path.substr(pos, 3) == "../") {
            node = node->parent();
            if (!node)
                return nullptr;
            pos += 3;
        }
        // A leading dot that begins neither "./" nor "../", as in ".A" or "..", is no path.
        if (pos == 0)
            return nullptr;
        start = node->asGroup();
    }
    if (!start)
        return nullptr;
    return resolveNames(start, path, pos);
}

void ISceneGNode::GetPath(TWString& out) const
{
    ISceneFile* file = GetFileBase();
    if (!file) {
        // This text does not begin with "/", which is how GetRelativePath recognizes a node
        // without a file.
        out = "<no parent>/";
        out += m_name.text();
        return;
    }
    const MGroup* contents = file->contentsGroup();
    const MGroup* fileNode = file->fileGroup();
    std::vector<const ISceneGNode*> chain;
    bool underContents = false;
    // Collects names from the node upwards, leaving out the Contents group or file node where it
    // stops; those two therefore get the bare paths "/" and "//".
    for (const ISceneGNode* n = this; n; n = n->parent()) {
        if (contents && n == contents) {
            underContents = true;
            break;
        }
        if (n == fileNode)
            break;
        chain.push_back(n);
    }
    out = underContents ? "/" : "//";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin())
            out += ".";
        out += (*it)->name().text();
    }
}

// Works on the two path texts alone. From "/A.B.C" to "/A.D" the common part is "/A.", two names
// remain on this side, and the result is "../../D". Equal paths give an empty text, which
// GetNodeFromPath reads as the node itself.
void ISceneGNode::GetRelativePath(const ISceneGNode* other, TWString& out) const
{
    out.clear();
    if (!other)
        return;
    const TWString from = path();
    const TWString to = other->path();
    if (from == to)
        return;
    const bool fromFile = from.startsWith("//");
    const bool toFile = to.startsWith("//");
    // Paths of different roots, or of nodes without a file, cannot be related.
    if (from[0] != '/' || to[0] != '/' || fromFile != toFile) {
        out = to;
        return;
    }
    const std::size_t root = fromFile ? 2 : 1;
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        ++common;
    const TWString& shorter = from.size() <= to.size() ? from : to;
    const TWString& longer = from.size() <= to.size() ? to : from;
    std::size_t prefix;
    // One node is an ancestor of the other, and the dot after the shorter path belongs to the
    // common part: "/A" to "/A.B" gives "B", the reverse gives "../".
    if (common == shorter.size() && longer.size() > shorter.size() && longer[shorter.size()] == '.') {
        prefix = shorter.size() + 1;
    } else {
        // Characters can match in the middle of a name, so the common part is cut back to the last
        // whole name: "/Panel1" and "/Panel2" share only the root, giving "../Panel2".
        const std::size_t dot = from.view().substr(0, common).rfind('.');
        prefix = dot == std::string_view::npos || dot < root ? root : dot + 1;
    }
    // One step up for every name of this node's path below the common part.
    const std::string_view rest = prefix < from.size() ? from.view().substr(prefix) : std::string_view();
    const std::size_t ups = rest.empty() ? 0 : static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '.')) + 1;
    for (std::size_t i = 0; i < ups; ++i)
        out += "../";
    if (prefix < to.size())
        out += to.view().substr(prefix);
}

} // namespace TW
