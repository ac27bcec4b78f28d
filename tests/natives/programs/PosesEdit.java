import com.tarnwick.ActorTransition;
import com.tarnwick.Group;
import com.tarnwick.Scene;

// Dead-time and list edits on an actor-transition node of the scene: SCENE NAME.
// One line: dead time and total, then count and total after each dead-time change,
// the index and total after an appended transition, removeTransition of an unknown
// target and the total.
public class PosesEdit {
    public static String run(String[] args) {
        int scene = Integer.valueOf(args[0]);
        int node = Group.getNode(Scene.getContentNode(scene), args[1]);
        String[] out = new String[12];
        out[0] = Integer.toString(ActorTransition.getDeadTime(node));
        out[1] = Integer.toString(ActorTransition.getTotalTime(node));
        int at = 2;
        int[] times = new int[] {5, 5, 0};
        for (int i = 0; i < times.length; i++) {
            ActorTransition.setDeadTime(node, times[i]);
            out[at++] = Integer.toString(ActorTransition.transitionCount(node));
            out[at++] = Integer.toString(ActorTransition.getTotalTime(node));
        }
        out[at++] = Integer.toString(ActorTransition.insertTransition(node, -1, 300, "A"));
        out[at++] = Integer.toString(ActorTransition.getTotalTime(node));
        out[at++] = Integer.toString(ActorTransition.removeTransition(node, "Z"));
        out[at++] = Integer.toString(ActorTransition.getTotalTime(node));
        return Text.join(out, ' ');
    }
}
