import com.tarnwick.Node;
import com.tarnwick.ProtoRef;
import com.tarnwick.SceneGraph;

// One native misuse per run, named by the argument after the scene: each ends the
// script with its error.
public class NodeFails {
    public static String run(String[] args) {
        int scene = Integer.valueOf(args[0]);
        String what = args[1];
        if (String.equals(what, "activate"))
            Node.activate(SceneGraph.getNodeReference(scene, "NoSuchReference"));
        else if (String.equals(what, "deadNode"))
            Node.name(SceneGraph.getNodeReference(scene, "GoneMissing"));
        else if (String.equals(what, "wrongKind"))
            ProtoRef.getKey(Integer.valueOf(args[2]));
        else if (String.equals(what, "sceneOfNode"))
            SceneGraph.getProjectName(Integer.valueOf(args[2]));
        return "no failure";
    }
}
