// gSOAP's runtime library refers to a global namespace table by name, so every
// program that links the network layer needs it; the build makes the linker take this
// file's object (each proxy installs the table of its configured namespace).
#include "WSNetSoap.nsmap"
