#pragma once
// Moves the registration point of an actor (a screen component: the origin it
// is positioned, turned and scaled around), and of every actor nested in it, to
// the centre of that actor's bounds without moving anything on the screen: the
// actor's joint goes to the centre with its pivot reset, and what is inside is
// shifted back by the same amount. Groups are walked; "DefaultView" and what it
// holds stay put; joints, canvases and layout frames are shifted as a whole
// without entering them; logic nodes are left alone.
#include "scenegraph/IVisitor.h"
#include "scenegraph/MGroup.h"

#include <cstdint>

namespace TW {

class ISceneGNode;

// Polygons: their points move so that the centre of their bounding box is
// (0, 0), and the visual's position becomes that centre.
class IPolygonRecentre {
public:
    virtual ~IPolygonRecentre() = default;
    virtual void recentre() = 0;
};

// Path factories: every point of the path (and its cached extents) moves.
class IPathTranslate {
public:
    virtual ~IPathTranslate() = default;
    virtual void translatePath(float dx, float dy) = 0;
};

class SGRegistrationPtFixerVisitor : public IVisitor {
public:
    // Mode 0 (the only one the program uses): the bounds centre.
    explicit SGRegistrationPtFixerVisitor(std::int32_t mode = 0) : m_mode(mode) { }

    void visit(ISceneGNode*) override { }

    // Nodes of the generic slots: groups as groups or actors, others untouched.
    void visitNode(ISceneGNode* node);
    void visitGroup(MGroup* group) override;
    void visitActor(MGroup* actor);
    // Shifts the visual's position back by the offsets.
    void visitVisualPosition(ISceneGNode* node);

    void visitSceneGNode(ISceneGNode* node) override { visitNode(node); }
    void visitAudioTrack2(ISceneGNode* node) override { visitNode(node); }
    void reserved4(ISceneGNode* node) override { visitNode(node); }
    void visitPaletteNode(ISceneGNode* node) override { visitNode(node); }
    void reserved6(ISceneGNode* node) override { visitNode(node); }
    void reserved7(ISceneGNode* node) override { visitNode(node); }
    void visitMethod(ISceneGNode* node) override { visitNode(node); }
    void visitVisual(ISceneGNode* node) override { visitNode(node); }
    void visitViewNodeProxy(ISceneGNode* node) override { visitNode(node); }
    void visitSwitchNode(MGroup* group) override { visitGroup(group); }
    void visitScreenComponent(MGroup* actor) override { visitActor(actor); }
    void visitSequence(MGroup* group) override { visitGroup(group); }
    void reserved30(ISceneGNode* node) override { visitNode(node); }
    void reserved31(ISceneGNode* node) override { visitNode(node); }
    void visitButton(MGroup* node) override { visitNode(node); }
    void reserved33(ISceneGNode* node) override { visitNode(node); }
    void visitListBox(MGroup* node) override { visitNode(node); }
    void visitMultiLineEdit(MGroup* node) override { visitNode(node); }
    void visitScrollbar(MGroup* node) override { visitNode(node); }
    void visitScrollingForm(MGroup* node) override { visitNode(node); }
    void visitSingleLineEdit(MGroup* node) override { visitNode(node); }
    void visitTextCursor(MGroup* node) override { visitNode(node); }
    void visitWindow(MGroup* node) override { visitNode(node); }
    void reserved41(ISceneGNode* node) override { visitNode(node); }
    void visitFrameDrawn(MGroup* node) override { visitNode(node); }
    void visitPause(ISceneGNode* node) override { visitNode(node); }
    void visitVisualImage(ISceneGNode* node) override { visitVisualPosition(node); }
    void visitVisualText(ISceneGNode* node) override { visitVisualPosition(node); }
    void visitVisualPanel(ISceneGNode* node) override { visitVisualPosition(node); }
    void visitVisualLine2d(ISceneGNode* node) override { visitVisualPosition(node); }
    void visitSimpleShape2d(ISceneGNode* node) override { visitVisualPosition(node); }
    void visitVisualPolygon2d(ISceneGNode* node) override;
    void visitCustomShape2d(ISceneGNode* node) override { visitVisualPosition(node); }
    void reserved61(ISceneGNode* node) override { visitVisualPosition(node); }
    void visitFactoryPath2dNode(ISceneGNode* node) override;
    void visitJointNode(MGroup* node) override;
    void visitCanvasNode(MGroup* node) override;
    void visitLayoutFrame(MGroup* node) override;

    // Every other slot (behaviours, scripts, data, timelines, asset bags, proto
    // nodes and references, factories, pin connections, listeners) does nothing.
    void visitBehaviorScreenComponent(ISceneGNode*) override { }
    void visitProtoRef(MGroup*) override { }
    void visitScript(ISceneGNode*) override { }

    float xOffset() const { return m_x; }
    float yOffset() const { return m_y; }

private:
    float m_x = 0.0f;
    float m_y = 0.0f;
    std::int32_t m_mode = 0;
};

// What the script native of actors runs: the actor's bounds are brought up to
// date, then the fixer visits it.
void updateRegistrationPoint(ISceneGNode* actor);

} // namespace TW
