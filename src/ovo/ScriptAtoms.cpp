#include "ovo/ScriptAtoms.h"

namespace TW {

namespace {

ScriptAtoms makeScriptAtoms()
{
    ScriptAtoms s;
    s.exposedPropertyDescriptor = atom("com.tarnwick.ExposedPropertyDescriptor");
    s.m_name = atom("m_name");
    s.m_onNodeSpecifier = atom("m_onNodeSpecifier");
    s.m_IODir = atom("m_IODir");
    s.m_childPath = atom("m_childPath");
    s.m_dynStartPath = atom("m_dynStartPath");
    s.m_propName = atom("m_propName");
    s.m_propCompound = atom("m_propCompound");
    s.connection = atom("com.tarnwick.Connection");
    s.m_connFlags = atom("m_connFlags");
    s.m_scaleBy = atom("m_scaleBy");
    s.m_offsetBy = atom("m_offsetBy");
    s.m_expression = atom("m_expression");
    s.m_formatSpecifier = atom("m_formatSpecifier");
    s.m_fromNodeCode = atom("m_fromNodeCode");
    s.m_fromNodeName = atom("m_fromNodeName");
    s.m_fromPinPropName = atom("m_fromPinPropName");
    s.m_toNodeCode = atom("m_toNodeCode");
    s.m_toNodeName = atom("m_toNodeName");
    s.m_toPinPropName = atom("m_toPinPropName");
    return s;
}

} // namespace

const ScriptAtoms& scriptAtoms()
{
    static const ScriptAtoms atoms = makeScriptAtoms();
    return atoms;
}

} // namespace TW
