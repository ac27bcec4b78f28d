#pragma once
// The two logic nodes that tie a scene graph to its Ovo script.
//
// IScript (class 9) records which script a scene uses: a script file with its
// version, and a list of script classes with their versions, whose class files it
// adds to the dependencies of its file so that they come local with it. It runs
// nothing. Stored after the node part: the file name (string), its version
// (compact), the class count (compact) and per class its name as a string-table
// index, its version (compact) and, from format 0x90000 on, a script byte (older
// files: every entry is a script class).
//
// IMethod (class 65) is a trigger: its name is the name of a method of the
// script object of its file. Each activation calls that method and each
// deactivation the method named like the node followed by "OnDeactivate", as
// long as its file has its script object (has been activated). It stores nothing
// of its own.
//
// Both are leaves; made by the node factory (registerSceneGraphNodeFactories) and
// run on the thread that runs the scenes.
#include "assets/FileRef.h"
#include "scenegraph/ISceneGNode.h"

#include <cstdint>
#include <vector>

namespace TW {

class IScript : public ISceneGNode {
public:
    // The format from which every class entry carries its script byte.
    static constexpr std::uint32_t kScriptByteFormat = 0x90000;

    struct ClassEntry {
        NameAtom name;
        std::uint32_t version = 1;
        // Only script classes produce dependencies.
        bool script = true;
        friend bool operator==(const ClassEntry&, const ClassEntry&) = default;
    };

    explicit IScript(const char* name = nullptr) : ISceneGNode(name) { }
    // The node part and the script file; the copy has no classes.
    IScript(const IScript& other) : ISceneGNode(other), m_file(other.m_file) { }
    IScript& operator=(const IScript&) = delete;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override { return new IScript(*this); }
    void Write(INodeRecordFile& file, Storage& storage) override;
    // A class index beyond the string table names its first entry.
    void Read(INodeRecordFile& file, Storage& storage) override;
    // The class file (TW\classes\...\Name.twcls, with its version) of every script
    // class in list order; with a filter only of the classes it names.
    void collectDependencies(FileRefList& list, const std::vector<NameAtom>* filter) override;
    void accept(IVisitor& visitor) override;
    // The node's strings, then every class name.
    void registerStrings(INodeRecordFile& file) override;
    // FileVer (the file name, then the version), Filename (a string) and Version;
    // the node's own properties otherwise. None of them can be set.
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    const FileRef& scriptFile() const { return m_file; }
    void setScriptFile(const FileRef& file) { m_file = file; }
    const std::vector<ClassEntry>& classes() const { return m_classes; }
    void setClasses(std::vector<ClassEntry> classes) { m_classes = std::move(classes); }

private:
    std::vector<ClassEntry> m_classes;
    // Name, version word and a second word; a new node has "", 1 and 0.
    FileRef m_file;
};

class IMethod : public ISceneGNode {
public:
    explicit IMethod(const char* name = nullptr) : ISceneGNode(name) { }
    IMethod(const IMethod& other) = default;
    IMethod& operator=(const IMethod&) = delete;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    ISceneGNode* Clone() const override { return new IMethod(*this); }
    // The node's own activation, then, when its file has its script object, the
    // call of "<name>" (active) or "<name>OnDeactivate"; on every call, also when
    // the Active flag did not change. A script's IException passes to the caller.
    bool onActiveTraversal(bool active) override;
    void accept(IVisitor& visitor) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;
};

// The node factories of the two classes (registerSceneGraphNodeFactories attaches them).
ISceneGNode* makeScriptNode();
ISceneGNode* makeMethodNode();

} // namespace TW
