#pragma once
// What scene graphs ask of the Ovo virtual machine: the script object of a graph
// made from the graph's class list and let go again, "onSceneLoaded" sent to the
// script objects that wait for a graph, fields of a script object written and its
// externs listed. The virtual machine implements it; the runtime hands it out
// (ISceneRuntime::interpreter). Called on the main thread; the interpreter takes
// its own lock.
#include "assets/KeyAssetFile.h"
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <vector>

namespace TW {

class ISceneFile;

class IOvoInterpreter {
public:
    virtual ~IOvoInterpreter() = default;

    // False while the interpreter shuts down.
    virtual bool isUsable() const = 0;
    // Loads the class with the graph's class list and makes its object, built with
    // the argument and the graph; the pinned handle of the object, 0 on failure.
    // May throw IException.
    virtual std::int32_t createClassRef(NameAtom className, std::int32_t argument, ISceneFile* graph,
                                        const std::vector<KeyAssetClass>& classes) = 0;
    // Calls "onSceneLoaded" on every script object waiting for the graph of that name.
    virtual void broadcastOnSceneLoaded(NameAtom graphName, std::int32_t handle) = 0;
    // Lets go of a handle made by createClassRef.
    virtual void releaseClassRef(std::int32_t handle) = 0;
    // Writes a field of the script object.
    virtual void setField(std::int32_t handle, NameAtom field, const IVariant& value) = 0;
    // Appends the names the script class declares as externs.
    virtual void getExterns(std::int32_t handle, std::vector<TWString>& names, bool flag) = 0;
};

} // namespace TW
