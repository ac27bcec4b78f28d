import com.tarnwick.ButtonBehavior;
import com.tarnwick.Canvas;
import com.tarnwick.DropBehavior;
import com.tarnwick.Node;
import com.tarnwick.Rect;

// SCENE: "LABEL VALUE" lines about a canvas's flags and a button and a drop
// behaviour, all made by the script.
public class CanvasBehaviorChecks {
    static final int CANVAS = 68, DROP = 62, BUTTON = 19;
    static String[] lines = new String[32];
    static int count;

    static void put(String label, String value) {
        lines[count++] = Text.join(new String[] {label, value}, ' ');
    }

    static void put(String label, boolean value) {
        put(label, value ? "true" : "false");
    }

    public static String run(String[] args) {
        int scene = Integer.valueOf(args[0]);
        int canvas = Node._createNode(scene, CANVAS, "Cv");
        put("static", Canvas.isContentsStatic(canvas));
        Canvas.setContentsStatic(canvas, true);
        put("setStatic", Canvas.isContentsStatic(canvas));
        Canvas.setContentsStatic(canvas, false);
        put("clearStatic", Canvas.isContentsStatic(canvas));
        put("optimise", Canvas.isOptomizeUpdates(canvas));
        Canvas.setOptomizeUpdates(canvas, false);
        put("setOptimiseFalse", Canvas.isOptomizeUpdates(canvas));
        Canvas.setOptomizeUpdates(canvas, true);
        put("setOptimiseTrue", Canvas.isOptomizeUpdates(canvas));
        Canvas.setUpdateContentsOnly(canvas, true);
        Canvas.clear(canvas);
        Canvas.refreshContents(canvas);
        put("optimiseAfterOthers", Canvas.isOptomizeUpdates(canvas));
        put("staticAfterOthers", Canvas.isContentsStatic(canvas));

        int drop = Node._createNode(scene, DROP, "Drop");
        DropBehavior.acceptFrom(drop, "Palette");
        put("accept", Node.getProp(drop, "AcceptDropItems"));
        Rect r = new Rect();
        r.left = 1;
        r.top = 2;
        r.right = 3.5f;
        r.bottom = 4;
        DropBehavior.setInsets(drop, r);
        Rect back = DropBehavior.getInsets(drop);
        put("insets", Text.join(new String[] {Float.toString(back.left), Float.toString(back.top),
                                              Float.toString(back.right), Float.toString(back.bottom)}, ','));

        int button = Node._createNode(scene, BUTTON, "Btn");
        ButtonBehavior.setState(button, 2);
        String[] out = new String[count];
        for (int i = 0; i < count; i++)
            out[i] = lines[i];
        return Text.join(out, '\n');
    }
}
