#include "DemoScenes.h"

#include "DemoActivities.h"
#include "DemoButtons.h"
#include "LoginScene.h"
#include "LoginTexts.h"

#include "assets/KeyAssetFile.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/PropertyRecords.h"
#include "ui/UIDialogBehaviors.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualText.h"

#include <functional>

using namespace TW;

namespace DemoData {

namespace {

ISceneGNode* childNamed(MGroup& group, const char* name)
{
    for (ISceneGNode* child : group.children())
        if (child->name().text() == name)
            return child;
    return nullptr;
}

// A scene of the project "Main" whose script class bears its name, its contents built by fill.
std::string writeScene(ISceneGraphFactory& factory, const char* name, const std::function<void(IScene&, MGroup&)>& fill)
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
        // The button under the fields; Enter in the fields presses it.
        if (auto* panel = dynamic_cast<MGroup*>(childNamed(contents, "LoginPanel"))) {
            addDemoButton(*panel, "LogIn", "Log in", inLoginPanel(kLogInButton), 0x2E7D5B);
            if (auto* dialog = dynamic_cast<UIDialogBehavior*>(childNamed(*panel, "DlgBehavior")))
                dialog->setDefaultButton(NameAtomTable::intern("LogIn"));
        }
        // The status line on the card, between the fields and the button, drawn over the rest.
        if (auto* status = dynamic_cast<MGroup*>(childNamed(contents, "StatusLine"))) {
            contents.MoveChildTo(status, -1);
            addGridText(*status, "StatusText", "", kStatusColour, onStage(kStatusTextRect));
        }
    });
}

std::string writeActivityScene(ISceneGraphFactory& factory, const DemoActivityScene& activity, const DemoSounds& sounds)
{
    return writeScene(factory, activity.name, [&activity, &sounds](IScene&, MGroup& contents) {
        // The panel reaches past the stage, as the login scene's background does.
        constexpr int kReach = 2048;
        addDemoShape(contents, "StagePanel", GeoType::Rect,
                     onStage({-kReach, -kReach, kStageWidth + kReach, kStageHeight + kReach}), activity.panel.colour, 0,
                     0);
        // The script writes the activity's name here when the scene starts.
        addDemoText(contents, "Title", "", 40, 0xFFFFFF, onStage(kActivityTitleRect));
        const TWString name(activity.name);
        if (name == "Activity1")
            addWatchActivity(contents, sounds);
        else if (name == "Activity2")
            addQuestionActivity(contents);
        else
            addDemoText(contents, "Goodbye", "That is the end of the lesson. Well done!", 28, 0xFFFFFF,
                        onStage({112, 330, 912, 390}));
        addDemoButton(contents, activity.button, activity.buttonText, onStage(kActivityButton), 0x303040);
    });
}

} // namespace DemoData
