#include "DemoScenes.h"

#include "LoginScene.h"
#include "LoginTexts.h"

#include "assets/KeyAssetFile.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IListenerNode.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/PropertyRecords.h"
#include "ui/UIScreenComponent.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualText.h"

#include <functional>

using namespace TW;

namespace DemoData {

namespace {

constexpr const char* kSceneFace = "DejaVu Sans";
constexpr std::uint32_t kSolid = 0xFF000000u;

// Stage pixels to contents coordinates (the stage's middle is their origin).
FRect onStage(const DemoRect& r)
{
    return {r.left - 512.0f, r.top - 384.0f, r.right - 512.0f, r.bottom - 384.0f};
}

// The same rectangle around its own middle: a component's children are placed from its centre.
FRect centred(const DemoRect& r)
{
    const float w = static_cast<float>(r.right - r.left) / 2.0f, h = static_cast<float>(r.bottom - r.top) / 2.0f;
    return {-w, -h, w, h};
}

ISceneGNode* childNamed(MGroup& group, const char* name)
{
    for (ISceneGNode* child : group.children())
        if (child->name().text() == name)
            return child;
    return nullptr;
}

IVisualText* sceneText(MGroup& parent, const char* name, const char* words, std::int32_t points, Colour colour,
                       const FRect& rect)
{
    auto* t = adoptChild(parent, new IVisualText(name));
    if (!t)
        return nullptr;
    t->setFontDescriptor(FontDesc(kSceneFace, points, 0, 0, 0.0f, 0));
    t->setTextStyle(FontStyle(colour, 0, true, 0, 0, 0));
    t->setText(words);
    t->setRect(rect, true);
    return t;
}

// A button: a screen component over the rectangle with a rounded face, its label and
// the listener "<name>Listener" that hands its clicks to the scene's script.
void addButton(MGroup& parent, const char* name, const char* label, const DemoRect& where, std::uint32_t face)
{
    auto* button = adoptChild(parent, new UIScreenComponent(name));
    if (!button)
        return;
    button->clearSizeMode();
    button->setRect(onStage(where), true);
    auto* shape = adoptChild(*button, new ISimpleShape2d((TWString(name) + "Face").c_str()));
    if (shape) {
        shape->setRect(centred(where), true);
        shape->setGeoType(GeoType::RoundedRect);
        shape->setCornerRadius(8.0f);
        shape->setPaint(IBrushAttributes(kSolid | face));
        shape->setPen(IPenAttributes(kSolid | 0xFFFFFF, 2, PenStyle::Solid));
    }
    const std::int32_t points = where.bottom - where.top >= 50 ? 24 : 15;
    sceneText(*button, (TWString(name) + "Label").c_str(), label, points, makeColour(255, 255, 255), centred(where));
    adoptChild(*button, new IListenerNode((TWString(name) + "Listener").c_str()));
}

// A scene of the project "Main" whose script class bears its name, its contents built by fill.
std::string writeScene(ISceneGraphFactory& factory, const char* name, 
                       const std::function<void(IScene&, MGroup&)>& fill)
{
    IScene scene(name);
    scene.setFactory(&factory);
    scene.setProjectName(NameAtomTable::intern(kLoginProject));
    scene.setRevision(1);
    scene.setStageSize(kStageWidth, kStageHeight);
    scene.InitNew(true);
    MGroup* contents = scene.contentsGroup();
    if (!contents)
        throw IException(ErrorCode::General, TWString("the scene ") + name + " has no contents group");
    fill(scene, *contents);
    // Registered with the scene, so that its writer stores them.
    contents->AttachToScene(&scene);
    scene.setClassList({KeyAssetClass{NameAtomTable::intern(demoSceneName(name).view()), 1, true}});
    MemStorage out(true);
    scene.writeFile(out);
    return out.buffer();
}

} // namespace

TWString demoSceneName(const char* name)
{
    return TWString(kLoginProject) + "." + name;
}

std::string writeDemoLoginScene(ISceneGraphFactory& factory)
{
    return writeScene(factory, kLoginName, [&factory](IScene& scene, MGroup& contents) {
        buildLoginContent(scene, contents, factory);
        // The title makes room for the button on its right.
        if (auto* panel = dynamic_cast<MGroup*>(childNamed(contents, "LoginPanel")))
            if (auto* title = dynamic_cast<IVisualText*>(childNamed(*panel, "Title"))) {
                const FRect from = onStage(kCard);
                const FRect to = onStage(kMovedTitleRect);
                const float cx = (from.left + from.right) / 2.0f, cy = (from.top + from.bottom) / 2.0f;
                title->setRect({to.left - cx, to.top - cy, to.right - cx, to.bottom - cy}, true);
            }
        if (auto* status = dynamic_cast<MGroup*>(childNamed(contents, "StatusLine")))
            sceneText(*status, "StatusText", "", 16, makeColour(40, 40, 60), onStage(kStatusTextRect));
        if (MGroup* buttons = adoptChild(contents, factory.CreateMGroup("Buttons")))
            addButton(*buttons, "LogIn", "Log in", kLogInButton, 0x2E7D5B);
    });
}

std::string writeActivityScene(ISceneGraphFactory& factory, const DemoActivityScene& activity)
{
    return writeScene(factory, activity.name, [&activity](IScene&, MGroup& contents) {
        // The panel reaches past the stage, as the login scene's background does.
        constexpr int kReach = 2048;
        auto* panel = adoptChild(contents, new ISimpleShape2d("StagePanel"));
        if (panel) {
            panel->setRect(onStage({-kReach, -kReach, kStageWidth + kReach, kStageHeight + kReach}), true);
            panel->setGeoType(GeoType::Rect);
            panel->setPaint(IBrushAttributes(kSolid | activity.panel.colour));
            panel->setPen(IPenAttributes(0, 0, PenStyle::Solid));
        }
        // The script writes the activity's name here when the scene starts.
        sceneText(contents, "Title", "", 40, makeColour(255, 255, 255), onStage(kActivityTitleRect));
        addButton(contents, activity.button, activity.buttonText, kActivityButton, 0x303040);
    });
}

} // namespace DemoData
