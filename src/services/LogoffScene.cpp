/*
 * Shows a status box and walks a logoff through a numbered state machine, one step per frame. A
 * full run goes 0, 1, 2, 3, 4, 5, 6; states 2 and 4 do nothing until an "IAdmin" message moves
 * them on. The message handler only sets the state, and the next step does the work. Host calls
 * made for their effect go through a wrapper that swallows failures, so one that throws cannot
 * stop the sequence.
 */
#include "services/LogoffScene.h"

#include "foundation/AppLog.h"
#include "foundation/GraphicAttributes.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/ThreadManager.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/NodeClassDescription.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualText.h"

namespace TW {

namespace {

template <class F>
void logoffCall(const F& call, const char* what)
{
    if (!call)
        return;
    try {
        call();
    } catch (...) {
        TW_LOG(LogLevel::Debug, "RT", "LogoffScene", "Update", "Ignored a failure of " << what);
    }
}

} // namespace

LogoffScene::LogoffScene(ISceneGraphFactory& factory, LogoffSceneHost host)
    : IScene(kName), m_host(std::move(host)), m_handler(this, &LogoffScene::onAdminMessage)
{
    setFactory(&factory);
    setDesktopSize(1024, 768);
    InitNewScene();
    // The manager goes with the scene.
    factory.CreateManagerFor(this).release();
    MGroup* root = contentsGroup();
    if (!root)
        root = this;
    // A node of another type, or none, is skipped, so the scene still runs its states without the
    // box.
    if (auto* box = dynamic_cast<ISimpleShape2d*>(factory.CreateNode(NodeClassId::ISimpleShape2d, nullptr))) {
        box->setGeoType(3);
        box->setCornerRadius(20);
        box->setRect(FRect{-230, -110, 230, 110}, true);
        box->setPaint(IBrushAttributes(0xFFFFFFFFu));
        box->setPen(IPenAttributes(0xFF000000u, 2));
        root->AddChild(box);
    }
    if (auto* text = dynamic_cast<IVisualText*>(factory.CreateNode(NodeClassId::IVisualText, "message"))) {
        FontDesc font = text->getFontDescriptor();
        if (font.pointSize != 22) {
            font.setPointSize(22);
            font.cacheKey.clear();
        }
        text->setFontDescriptor(font);
        text->setText("Logging Off...");
        root->AddChild(text);
        // Stays null when no text node was made; updateMessage then only logs, and message() gives
        // an empty string.
        m_message = text;
    }
    m_handler.addSource("IAdmin");
}

LogoffScene::~LogoffScene()
{
    m_handler.removeAllSources();
}

void LogoffScene::updateMessage(const TWString& text)
{
    if (m_message)
        m_message->setText(text);
    if (!text.empty())
        TW_LOG(LogLevel::Debug, "RT", "LogoffScene", "updateMessage", text);
}

TWString LogoffScene::message() const
{
    return m_message ? m_message->getText() : TWString();
}

void LogoffScene::downloadFirstScene(bool inBackground)
{
    if (inBackground) {
        // The work captures a copy of the function and not the scene, so it does not depend on the
        // scene still being there when it runs.
        const std::function<bool()> find = m_host.findLoginScene;
        ThreadManager::getDefaultPolicy()->queueWork(makeBackgroundWork("LogoffScene::downloadFirstScene", [find] {
            bool found = false;
            try {
                found = find && find();
            } catch (...) {
                found = false;
            }
            // Posted on failure too, because state 4 is left only through this message.
            postThreadMessage("IAdmin", "DownloadLogin", IVariant(found));
        }));
        return;
    }
    bool found = false;
    try {
        found = m_host.findLoginScene && m_host.findLoginScene();
    } catch (...) {
        found = false;
    }
    postThreadMessage("IAdmin", "DownloadLogin", IVariant(found));
}

void LogoffScene::Update(UpdateFrame& frame)
{
    IScene::Update(frame);
    step();
}

void LogoffScene::step()
{
    switch (m_state.load()) {
    case 0:
        updateMessage("Logging Off...");
        logoffCall(m_host.terminateOtherScenes, "the scene terminations");
        m_state = 1;
        break;
    case 1: {
        // Nobody logged in: no logoff will be announced, so there is nothing to wait for.
        const bool someone = m_host.userLoggedIn && m_host.userLoggedIn();
        logoffCall(m_host.logOut, "the logout");
        // The logout may already have brought the "Logoff" message and set 3. Storing 2 over it
        // would leave the scene waiting for a message that has already come.
        if (m_state.load() == 1)
            m_state = someone ? 2 : 3;
        break;
    }
    case 3:
        updateMessage("Getting initial scene...");
        logoffCall(m_host.resetScriptState, "the script reset");
        // Set before the search is queued, so that a quick "DownloadLogin" setting 5 is not
        // overwritten with 4.
        m_state = 4;
        downloadFirstScene(true);
        break;
    case 5:
        updateMessage("Running initial scene...");
        if (m_host.sessionAutoLogin && m_host.sessionAutoLogin())
            logoffCall(m_host.quit, "the quit");
        logoffCall(m_host.startLoginScene, "the login scene's start");
        m_state = 6;
        break;
    default:
        break;
    }
}

bool LogoffScene::onAdminMessage(NameAtom, NameAtom name, const IVariant&)
{
    if (name.text() == "Logoff") {
        m_state = 3;
        return true;
    }
    // The value posted with the message is not read: a search that found nothing leads to state 5
    // as well.
    if (name.text() == "DownloadLogin") {
        m_state = 5;
        return true;
    }
    return false;
}

} // namespace TW
