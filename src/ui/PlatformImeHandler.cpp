/*
 * Turns input-method events into composition calls on the edit and tells the platform where the
 * caret is. handle picks the step by the event's phase and finishes each event it takes by placing
 * the input window. open moves composing to the edit at hand and abandons the one another edit
 * still had. That edit is remembered by handle, not by pointer, and looked up again when needed.
 */
#include "ui/PlatformImeHandler.h"

#include "foundation/AffineTransform2D.h"
#include "foundation/MNotificationSender.h"
#include "platform/Desktop.h"
#include "runtime/IRuntime.h"
#include "runtime/WindowServices.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneEvents.h"

#include <algorithm>
#include <cmath>

namespace TW {

std::int32_t PlatformImeHandler::handle(MImeScreenComponent& ime, IEvent* event)
{
    auto* payload = event ? dynamic_cast<const InputMethodPayload*>(event->payload()) : nullptr;
    auto* edit = dynamic_cast<IEditControl*>(&ime);
    // Answers 0, with nothing touched, for another payload, a component that is no edit, or a
    // read-only edit unless runMode() is 1.
    if (!payload || !edit || (edit->isReadOnly() && runMode() != 1))
        return 0;
    using Phase = InputMethodPayload::Phase;
    switch (payload->phase) {
    case Phase::Start:
        open(*edit);
        break;
    case Phase::Update:
        open(*edit);
        if (payload->text.empty())
            edit->clearComposition();
        else
            edit->updateComposition(ImeComposition{payload->text, payload->cursor});
        break;
    case Phase::Result:
        commit(*edit, payload->text);
        break;
    case Phase::End:
        abandon(*edit);
        // Only the edit that holds the composition releases the handle; an End for another edit
        // leaves it.
        if (m_composing == NodeHandles::handleOf(edit))
            m_composing = 0;
        break;
    }
    placeInputWindow(*edit);
    return 1;
}

void PlatformImeHandler::open(IEditControl& edit)
{
    const std::uint32_t self = NodeHandles::handleOf(&edit);
    if (m_composing != self)
        if (auto* other = dynamic_cast<IEditControl*>(NodeHandles::resolve(m_composing)))
            abandon(*other);
    m_composing = self;
    // Start and Update both come here, so the selection is removed and the composition begun only
    // once, and an Update without a Start works too.
    if (edit.composing())
        return;
    removeSelection(edit);
    edit.beginComposition();
}

void PlatformImeHandler::removeSelection(IEditControl& edit)
{
    TSelection selection;
    edit.getSelection(selection);
    if (selection.isEmpty())
        return;
    // The selection may run backwards, so its ends are put in order.
    const std::int32_t start = std::min(selection.start, selection.end);
    edit.replaceRange(TWWString(), TSelection(start, std::max(selection.start, selection.end)));
    TCursor caret;
    edit.getCaret(caret);
    // The move is relative: with the caret at 9 and the start at 4 it goes by -5.
    edit.moveCursor(caret, start - caret.x);
    edit.setCaret(caret);
    edit.collapseSelection();
}

void PlatformImeHandler::commit(IEditControl& edit, const TWWString& text)
{
    // A result with no composition open goes in at the caret, in place of a selection.
    if (!edit.composing())
        removeSelection(edit);
    // What typing may add: the open span gives its room back.
    const std::int64_t room =
        std::int64_t(edit.getMaxChars()) - (std::int64_t(edit.getLength()) - edit.compositionLength());
    // With a maximum of 10 and a length of 9, 3 of it composed, the room is 10 - (9 - 3) = 4, so a
    // result of 6 characters is cut to 4 and the edit notifies. A negative room counts as 0.
    TWWString put = text;
    if (std::int64_t(put.size()) > std::max<std::int64_t>(room, 0)) {
        put.resize(static_cast<std::size_t>(std::max<std::int64_t>(room, 0)));
        if (auto* sender = dynamic_cast<MNotificationSender*>(&edit))
            sender->notify(IEditControl::maxSizeAtom());
    }
    if (put.empty())
        edit.clearComposition();
    else
        edit.commitResult(ImeComposition{put, 0});
}

void PlatformImeHandler::abandon(IEditControl& edit)
{
    if (!edit.composing())
        return;
    edit.clearComposition();
    edit.endComposition();
}

void PlatformImeHandler::placeInputWindow(IEditControl& edit)
{
    FloatPoint top;
    float height = 0.0f;
    edit.caretGeometry(top, height);
    // The caret stands in the edit's parent's space; the window's client pixels
    // lie behind the logical desktop.
    AffineTransform2D toClient;
    // Without a runtime, a window or an invertible transform, the identity is used.
    if (IRuntime* rt = theRuntime())
        if (IWindow* window = rt->mainWindow())
            if (!toClient.setToInverse(window->clientToLogicalTransform()))
                toClient = AffineTransform2D();
    const AffineTransform2D t = toClient * edit.worldTransform();
    FloatPoint a = top;
    FloatPoint b{top.x, top.y + height};
    t.transformInPlace(a);
    t.transformInPlace(b);
    Platform::TextInputRect rect;
    rect.x = static_cast<int>(std::floor(std::min(a.x, b.x)));
    rect.y = static_cast<int>(std::floor(std::min(a.y, b.y)));
    rect.width = 1;
    // Ends at y 10.4 and 30.2 give a top of 10 and a height of 20. A caret turned flat would have
    // height 0, so at least 1 is reported.
    rect.height = std::max(1, static_cast<int>(std::ceil(std::fabs(b.y - a.y))));
    Platform::setTextInputRect(rect);
}

} // namespace TW
