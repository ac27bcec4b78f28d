import com.tarnwick.Joint;
import com.tarnwick.Node;
import com.tarnwick.Point2d;
import com.tarnwick.Sequence;
import com.tarnwick.Switch;

// "LABEL VALUE" lines. "switch SW SEQ PAUSE OTHER": a switch, a sequence child of it,
// that sequence's pause child and a node outside it. "joint J": a joint.
// "notjoint NODE": a node that is no joint.
public class SequenceSwitchJoint {
    static String[] lines = new String[64];
    static int count;

    static void put(String label, String value) {
        lines[count++] = Text.join(new String[] {label, value}, ' ');
    }

    static void put(String label, int value) {
        put(label, Integer.toString(value));
    }

    static void put(String label, float value) {
        put(label, Float.toString(value));
    }

    static void put(String label, Point2d p) {
        put(label, Text.join(new String[] {Float.toString(p.x), Float.toString(p.y)}, ','));
    }

    static String name(int node) {
        return node == 0 ? "none" : Node.name(node);
    }

    static void switches(int sw, int seq, int pause, int other) {
        put("activeIndex", Switch.getActiveIndex(sw));
        put("activeChild", name(Switch.getActiveChild(sw)));
        Switch.setActiveIndex(sw, 1);
        put("setIndex", name(Switch.getActiveChild(sw)));
        Switch.setActiveIndex(sw, 5);
        put("indexPastEnd", Switch.getActiveIndex(sw));
        Switch.setActiveChild(sw, Switch.getActiveChild(sw) == seq ? other : seq);
        put("setChild", name(Switch.getActiveChild(sw)));
        Switch.setActiveChild(sw, other);
        put("notAChild", name(Switch.getActiveChild(sw)));
        Switch.trigger(sw);
        put("trigger", Switch.getActiveIndex(sw));

        put("loops", Sequence.getNumLoops(seq));
        Sequence.setNumLoops(seq, 3);
        put("setLoops", Sequence.getNumLoops(seq));
        put("remaining", Sequence.getNumLoopsRemaining(seq));
        put("hold", Sequence.getHoldCount(seq, pause));
        put("holdNotChild", Sequence.getHoldCount(seq, other));
        Sequence.setHoldCount(seq, pause, 250);
        put("setHold", Sequence.getHoldCount(seq, pause));
        Sequence.setHoldCount(seq, other, 99);
        put("setHoldNotChild", Sequence.getHoldCount(seq, pause));
        Sequence.setHoldCount(seq, pause, -1);
        put("holdChildEnd", Sequence.getHoldCount(seq, pause));
        Sequence.pause(seq);
        Sequence.resume(seq);
        put("finished", Node.getProp(seq, "Finished"));
        Sequence.abort(seq);
        put("aborted", Node.getProp(seq, "Finished"));
    }

    static void joints(int j) {
        put("location", Joint.getLocation(j));
        Joint._setLocation(j, -2.7f, 3.9f);
        put("_location", Joint._getLocation(j));
        put("x", Joint.getX(j));
        put("y", Joint.getY(j));
        Joint.setLocation(j, 7, -8);
        put("setLocation", Joint.getLocation(j));
        Joint.setScale(j, 2.5f);
        put("scale", Joint._getScale(j));
        Joint._setScale(j, 0.5f, 4.0f);
        put("_scale", Joint._getScale(j));
        Joint.setRotation(j, 30.0f);
        put("rotation", Joint.getRotation(j));
        Joint._setRotation(j, -45.5f);
        put("_rotation", Joint._getRotation(j));
    }

    public static String run(String[] args) {
        // args[0] is the scene.
        if (String.equals(args[1], "switch"))
            switches(Integer.valueOf(args[2]), Integer.valueOf(args[3]), Integer.valueOf(args[4]),
                     Integer.valueOf(args[5]));
        else if (String.equals(args[1], "joint"))
            joints(Integer.valueOf(args[2]));
        else {
            // A node that is no joint: reported, and the natives go on without it.
            int node = Integer.valueOf(args[2]);
            Joint.setLocation(node, 1, 1);
            put("notJoint", Joint.getX(node));
        }
        String[] out = new String[count];
        for (int i = 0; i < count; i++)
            out[i] = lines[i];
        return Text.join(out, '\n');
    }
}
