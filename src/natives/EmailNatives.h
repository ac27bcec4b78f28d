#pragma once
// The natives of the e-mail classes: EmailClient (the signed-in user's boxes,
// drafts, sending and fetching), EmailMessage (one message under an id that
// resolves while the client holds the message in one of its boxes) and Email (a
// one-call send to a named user on a background work).
#include "ovo/NativeBindingTable.h"

namespace TW {

void bindEmailNatives(NativeBindingTable& table);

} // namespace TW
