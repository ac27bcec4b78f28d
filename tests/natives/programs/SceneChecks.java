import com.tarnwick.Node;
import com.tarnwick.Scene;
import com.tarnwick.SceneGraph;

// SceneGraph and Scene natives on the Shapes scene: SCENE @Box @Left @Scaled @Contents.
public class SceneChecks {
    public static String run(String[] args) {
        int scene = Integer.valueOf(args[0]);
        int box = Integer.valueOf(args[1]);
        int left = Integer.valueOf(args[2]);
        int scaled = Integer.valueOf(args[3]);
        int contents = Integer.valueOf(args[4]);
        Report r = new Report();

        // Global references.
        r.add("contentsRef", SceneGraph.getNodeReference(scene, "Contents") == contents);
        r.add("unknownRef", SceneGraph.getNodeReference(scene, "NoSuchReference"));
        SceneGraph.addNodeReference2(scene, "ref", box);
        r.add("refBox", SceneGraph.getNodeReference(scene, "ref") == box);
        SceneGraph.addNodeReference2(scene, "ref", left);
        r.add("refRepointed", SceneGraph.getNodeReference(scene, "ref") == left);
        SceneGraph.removeNodeReference(scene, "ref");
        r.add("refRemoved", SceneGraph.getNodeReference(scene, "ref"));
        SceneGraph.removeNodeReference(scene, "ref");
        SceneGraph.addNodeReference(scene, box);
        r.add("refByName", SceneGraph.getNodeReference(scene, "Box") == box);
        r.add("shortcuts", SceneGraph.getShortcutGroup(scene) != 0);
        r.add("shortcut", SceneGraph.getShortcut(scene, "NoSuchShortcut"));
        r.add("project", SceneGraph.getProjectName(scene));
        r.add("demo", SceneGraph.isDemoMode(scene));
        SceneGraph.setDemoMode(scene, true);
        r.add("demoOn", SceneGraph.isDemoMode(scene));
        SceneGraph.setDemoMode(scene, false);
        SceneGraph.setScaleFactor(scene, 2.5f);
        SceneGraph.setScaleFactor(scene, 1.0f);

        // Animators: killed by id they jump to their end; by owner likewise.
        Node._addNumericAnimator(scaled, "X", 0.0f, 100.0f, 10.0f, 0, 9, 0.0f, 0);
        SceneGraph._killAnimatorsWithId(scene, 8, true);
        SceneGraph._killAnimatorsWithId(scene, 9, true);
        r.add("killedById", Node.getPinValue(scaled, "X"));
        Node._addNumericAnimator(scaled, "Y", 0.0f, 50.0f, 10.0f, 0, 3, 0.0f, box);
        SceneGraph._killAnimatorsWithOwner(scene, box, true);
        r.add("killedByOwner", Node.getPinValue(scaled, "Y"));
        Node._addNumericAnimator(scaled, "X", 0.0f, 100.0f, 10.0f, 0, 4, 0.0f, 0);
        Node.setPinValueFloat(scaled, "X", 7.0f);
        SceneGraph._killAnimatorsWithId(scene, 4, false);
        r.add("killedInPlace", Node.getPinValue(scaled, "X"));
        int loose = Node._createNode(scene, 47, "Loose");
        Node._addNumericAnimator(loose, "X", 0.0f, 100.0f, 10.0f, 0, 5, 0.0f, 0);
        SceneGraph._killAnimatorsWithId(scene, 5, true);
        r.add("outsideScene", Node.getPinValue(loose, "X"));

        // The scene.
        r.add("content", Scene.getContentNode(scene) == contents);
        r.add("mode", Scene._getSceneMode(scene));
        Scene._setSceneMode(scene, 3);
        r.add("modeSet", Scene._getSceneMode(scene));
        Scene._setSceneMode(scene, 0);
        r.add("inactivity", Scene._getInactivityMS(scene));
        r.add("remainingNone", Scene._getTimeRemainingBeforeInactivity(scene));
        Scene.setInactivityMS(scene, 5000);
        Scene.recordActivity(scene);
        r.add("inactivitySet", Scene._getInactivityMS(scene));
        r.add("remaining", Scene._getTimeRemainingBeforeInactivity(scene));
        Scene.setInactivityMS(scene, 0);
        r.add("remainingOff", Scene._getTimeRemainingBeforeInactivity(scene));
        r.add("time", Scene.getSimulationTime(scene) >= 0);
        Scene.pause(scene);
        Scene.resume(scene);
        Scene.enableInput(scene, false);
        r.add("inputOff", Node.inputEnabled(contents));
        Scene.enableInput(scene, true);
        r.add("inputOn", Node.inputEnabled(contents));
        Scene.ignoreIdleTime(true);
        Scene.ignoreIdleTime(false);
        Scene.initAllSwitches(scene);
        Scene.installMouse(scene, 0);
        return r.text();
    }
}
