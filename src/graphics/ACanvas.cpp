/*
 * Keeps a canvas's one update strategy, passing ownership in and out, and announces content
 * changes to listeners.
 */
#include "graphics/ACanvas.h"

#include "foundation/NameAtom.h"
#include "graphics/AUpdateStrategy.h"

namespace TW {

ACanvas::ACanvas() = default;

ACanvas::~ACanvas() = default;

std::unique_ptr<AUpdateStrategy> ACanvas::setUpdateStrategy(std::unique_ptr<AUpdateStrategy> strategy)
{
    if (strategy && strategy.get() == m_updateStrategy.get()) {
        // The canvas holds it already: one owner stays.
        (void)strategy.release();
        return nullptr;
    }
    // Afterwards the parameter holds the old strategy; passing null just removes the current one.
    std::swap(strategy, m_updateStrategy);
    return strategy;
}

void ACanvas::notifyUpdate()
{
    MNotificationSender::notify(Notification(NameAtomTable::intern("CanvasUpdate"), this));
}

} // namespace TW
