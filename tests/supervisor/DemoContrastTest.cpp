// Every text of the demo's scenes as demo-data writes them, read back from the demo
// folder's store, against what it is drawn on: at least 4.5:1 in WCAG's contrast
// ratio, the level for body text, on each face of a button (up, lit, pressed,
// disabled) and on a list's marked row too.
#include "DemoFolder.h"

#include "ui/IEditControl.h"
#include "ui/UIListBox.h"
#include "visuals/AShapeNode.h"
#include "visuals/IVisualText.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

using namespace TW;
using namespace DemoTest;

namespace {

// WCAG 2's relative luminance of an sRGB colour and the ratio of two.
double demoLuminance(Colour c)
{
    const auto channel = [](std::uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colourRed(c)) + 0.7152 * channel(colourGreen(c)) + 0.0722 * channel(colourBlue(c));
}

double demoContrast(Colour a, Colour b)
{
    const double la = demoLuminance(a), lb = demoLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string hexColour(Colour c)
{
    char text[8];
    std::snprintf(text, sizeof text, "%06X", unsigned(c & 0xFFFFFFu));
    return text;
}

class DemoContrast : public DemoWorldTest {
protected:
    // One text on one ground.
    void expectReadable(const std::string& what, Colour ink, Colour ground)
    {
        ++m_checked;
        EXPECT_GE(demoContrast(ink, ground), 4.5)
            << what << ": " << hexColour(ink) << " on " << hexColour(ground) << " is "
            << demoContrast(ink, ground) << ":1";
    }

    // The texts under the node: labels of buttons on their faces, other labels on the
    // shape named in behind, edits and lists on their own grounds.
    void walk(const std::string& scene, MGroup& contents, ISceneGNode* node,
              const std::map<std::string, std::string>& behind)
    {
        if (!node)
            return;
        const std::string name = node->name().text();
        if (auto* text = dynamic_cast<IVisualText*>(node)) {
            const Colour ink = text->getTextStyle().textColour;
            // A button's label: beside its switch of faces.
            MGroup* states = nullptr;
            if (node->parent())
                for (ISceneGNode* sibling : node->parent()->children())
                    if (sibling->name().text() == std::string("States"))
                        states = sibling->asGroup();
            if (states) {
                for (ISceneGNode* face : states->children())
                    if (auto* shape = dynamic_cast<AShapeNode*>(face))
                        expectReadable(scene + " " + name + " on " + face->name().text(), ink, shape->paint().color);
            } else if (const auto ground = behind.find(name); ground == behind.end()) {
                ADD_FAILURE() << scene << ": the text " << name << " is on nothing this test knows";
            } else if (auto* shape = dynamic_cast<AShapeNode*>(demoNodeNamed(&contents, ground->second))) {
                expectReadable(scene + " " + name + " on " + ground->second, ink, shape->paint().color);
            } else {
                ADD_FAILURE() << scene << ": no shape " << ground->second << " behind " << name;
            }
        } else if (auto* edit = dynamic_cast<IEditControl*>(node)) {
            if (const FontStyle* style = edit->getFontStyle())
                expectReadable(scene + " " + name, style->textColour, style->backgroundColour);
        } else if (auto* list = dynamic_cast<UIListBox*>(node)) {
            expectReadable(scene + " " + name, list->textStyle().textColour, list->textStyle().backgroundColour);
            expectReadable(scene + " " + name + " marked", list->hiliteTextColor(), list->hiliteBGColor());
        }
        if (MGroup* group = node->asGroup())
            for (ISceneGNode* child : group->children())
                walk(scene, contents, child, behind);
    }

    int m_checked = 0;
};

} // namespace

TEST_F(DemoContrast, EveryTextStandsOutFromWhatItIsDrawnOn)
{
    // What the labels that are not on a button are drawn on, scene by scene.
    const std::map<std::string, std::map<std::string, std::string>> behind{
        {"TarnwickLogin",
         {{"Title", "Card"},
          {"UserNameLabel", "Card"},
          {"PasswordLabel", "Card"},
          {"StatusText", "Card"},
          {"LampCaption", "Backdrop"},
          {"LightCaption", "Backdrop"}}},
        {"Activity1", {{"Title", "StagePanel"}, {"Sentence", "Bubble"}}},
        {"Activity2", {{"Title", "StagePanel"}, {"Feedback", "StagePanel"}}},
        {"Logoff", {{"Title", "StagePanel"}, {"Goodbye", "StagePanel"}}},
    };
    for (const auto& [name, labels] : behind) {
        SCOPED_TRACE(name);
        const std::unique_ptr<IScene> scene = world().scene(name);
        ASSERT_TRUE(scene);
        const int before = m_checked;
        walk(name, *scene->contentsGroup(), scene->contentsGroup(), labels);
        // Each label of the table, and each button's four faces, at least.
        EXPECT_GE(m_checked - before, static_cast<int>(labels.size()) + 4);
    }
}
