/*
 * Stores and reads the script reference of a scene, turns its class list into file dependencies,
 * and calls script methods as trigger nodes go active or inactive. IScript is plain data:
 * registerStrings puts the class names into the record file's string table, Write refers to them
 * by index, and Read turns the indexes back into names. IMethod acts only in its activation call,
 * where it goes through the runtime to the graph of its file. The calls that get or set properties
 * by name treat the class's own properties first and then the base node's.
 */
#include "scenegraph/IScript.h"

#include "assets/KeyAssetFile.h"
#include "foundation/Storage.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>

namespace TW {

// ---- IScript

const ISceneGNodeClassDescription* IScript::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IScript);
}

// The order of the fields is the format: Read takes them in the same sequence, so a change here
// needs the same change there.
void IScript::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    storage << m_file.name;
    // The cast is undone in Read: a version of -1 is written as 0xFFFFFFFF and comes back as -1.
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_file.version));
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_classes.size()));
    for (const ClassEntry& c : m_classes) {
        storage.writeCompactUInt(file.indexOfString(c.name));
        storage.writeCompactUInt(c.version);
        storage.writeBool(c.script);
    }
}

// Decodes into locals and assigns them at the end, so an exception on the way leaves the script
// file and class list as they were. The base node's part has been read by then.
void IScript::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    FileRef script;
    storage >> script.name;
    script.version = static_cast<std::int32_t>(storage.readCompactUInt());
    const bool scriptByte = file.formatVersion() >= kScriptByteFormat;
    // The count is the file's word: entries are read one by one until the stream ends.
    std::vector<ClassEntry> classes;
    for (std::uint32_t n = storage.readCompactUInt(); n > 0; --n) {
        ClassEntry c;
        c.name = file.stringOrFirst(storage.readCompactUInt());
        c.version = storage.readCompactUInt();
        // For older formats no byte may be taken from the stream, or each following entry would
        // start one byte late. A file of format 0x80000 goes straight to true.
        c.script = scriptByte ? storage.readByte() != 0 : true;
        classes.push_back(c);
    }
    m_file.name = std::move(script.name);
    // Name and version are assigned one by one because the record holds nothing else of the
    // reference; the rest of m_file keeps its value.
    m_file.version = script.version;
    m_classes = std::move(classes);
}

// Appends to the list and does not look for duplicates. A null filter lets every script class
// through, an empty one none.
void IScript::collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter)
{
    for (const ClassEntry& c : m_classes) {
        if (!c.script)
            continue;
        if (filter && std::find(filter->begin(), filter->end(), c.name) == filter->end())
            continue;
        FileRef ref;
        makeFileName(c.name.text(), static_cast<std::int32_t>(c.version), KeyAssetFile::ClassFile, ref);
        list.push_back(std::move(ref));
    }
}

void IScript::accept(IVisitor& visitor)
{
    visitor.visitScript(this);
}

void IScript::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    for (const ClassEntry& c : m_classes)
        file.addString(c.name);
}

// The result is the number of values added, hence 2 for FileVer. A null descriptor counts as id 0
// and goes to the base node.
int IScript::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    switch (d ? d->id() : 0) {
    case PropId::FileVer:
        values.add(propertyDescriptor(PropId::Filename), IVariant(m_file.GetFileName()));
        values.add(propertyDescriptor(PropId::Version), IVariant(static_cast<int>(m_file.version)));
        return 2;
    case PropId::Filename:
        return values.addOne(d, IVariant(m_file.GetFileName()));
    case PropId::Version:
        return values.addOne(d, IVariant(static_cast<int>(m_file.version)));
    default:
        return ISceneGNode::GetProperty(d, values, flags);
    }
}

bool IScript::GetPropertiesByName(VDictionary& values, bool all)
{
    // The lower-case helper works from this class's descriptors. Its outcome is not used: the
    // caller gets the base node's result.
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IScript::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

// ---- IMethod

namespace {

// The graph of the file whose script object the method calls; null while it has none.
ISceneGraph* activatedGraph(ISceneFile* file)
{
    // The cast gives null for a null file and for one that is not a graph, so callers need only
    // one test.
    auto* graph = dynamic_cast<ISceneGraph*>(file);
    return graph && graph->scriptClass() != 0 ? graph : nullptr;
}

} // namespace

const ISceneGNodeClassDescription* IMethod::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IMethod);
}

// The base node changes state first, so the script method finds the node already switched. The
// result is the base's, whether or not a method is called.
bool IMethod::onActiveTraversal(bool active)
{
    const bool result = ISceneGNode::onActiveTraversal(active);
    ISceneGraph* graph = activatedGraph(GetFileBase());
    ISceneRuntime* rt = sceneRuntime();
    if (!graph || !rt || m_name.isNull() || m_name.empty())
        return result;
    static const NameAtom suffix = NameAtomTable::intern("OnDeactivate");
    // A node named "Intro" calls "Intro" when it goes active and "IntroOnDeactivate" when it goes
    // inactive.
    const NameAtom method = active ? m_name : NameAtomTable::intern(m_name.text() + suffix.text());
    rt->InvokeMethod(method, graph, NameAtom(), VArray(), 1);
    return result;
}

void IMethod::accept(IVisitor& visitor)
{
    visitor.visitMethod(this);
}

bool IMethod::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return ISceneGNode::GetPropertiesByName(values, all);
}

bool IMethod::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return ISceneGNode::SetPropertiesByName(values);
}

ISceneGNode* makeScriptNode()
{
    return new IScript();
}

ISceneGNode* makeMethodNode()
{
    return new IMethod();
}

} // namespace TW
