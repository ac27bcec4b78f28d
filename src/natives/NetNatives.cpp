/*
 * Binds four script natives that forward to NetApp and NetSecurity, each text result being built
 * in a local string and returned as a script string.
 */
#include "natives/NetNatives.h"

#include "natives/NativeArgs.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"

#include <string>

namespace TW {

void bindNetNatives(NativeBindingTable& t)
{
    // These natives are static, so slot 0 already holds the first script argument.
    const char* c = "com.tarnwick.Net";
    t.bind(c, "ready", nativeFn([](NativeArgs& a) { return a.ret(NetApp::isOnline()); }));
    // A failed encryption (7170) leaves the native as its failure.
    t.bind(c, "encrypt", nativeFn([](NativeArgs& a) {
               std::string out;
               NetSecurity::encryptText(out, a.s(0).view(), a.b(1));
               return a.retString(TWString(out));
           }));
    // The trailing false is fixed here, so scripts have no say in that urlEscape option.
    t.bind(c, "escapeURL", nativeFn([](NativeArgs& a) {
               std::string out;
               NetSecurity::urlEscape(out, a.s(0).view(), false);
               return a.retString(TWString(out));
           }));
    t.bind(c, "unescapeURL", nativeFn([](NativeArgs& a) {
               std::string out;
               NetSecurity::urlUnescape(out, a.s(0).view());
               return a.retString(TWString(out));
           }));
}

} // namespace TW
