#pragma once
// The names of the script classes and fields the natives read and write (pin
// descriptors and connections), interned once so that natives compare them by
// identity.
#include "foundation/NameAtom.h"

namespace TW {

struct ScriptAtoms {
    NameAtom exposedPropertyDescriptor, m_name, m_onNodeSpecifier, m_IODir, m_childPath, m_dynStartPath, m_propName,
        m_propCompound;
    NameAtom connection, m_connFlags, m_scaleBy, m_offsetBy, m_expression, m_formatSpecifier, m_fromNodeCode,
        m_fromNodeName, m_fromPinPropName, m_toNodeCode, m_toNodeName, m_toPinPropName;
};

// Interned on first use.
const ScriptAtoms& scriptAtoms();

} // namespace TW
