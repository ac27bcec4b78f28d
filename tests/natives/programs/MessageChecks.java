import Tests.Messages;
import com.tarnwick.Node;

// Messages and commands through the handlers of the scene Tests.Messages:
// SCENE @Leaf @Inner @Outer @Other.
public class MessageChecks {
    public static String run(String[] args) {
        int leaf = Integer.valueOf(args[1]);
        int inner = Integer.valueOf(args[2]);
        int outer = Integer.valueOf(args[3]);
        Messages.s_other = Integer.valueOf(args[4]);
        // A value held across the natives: the handlers run on the same stack.
        String kept = "kept 4711";
        Messages.add("step sendMsg1 from Leaf");
        Node.sendMsg1(leaf, "hello", 3, 4);
        Messages.add(kept);
        Messages.add("step sendMsg1 from Outer");
        Node.sendMsg1(outer, "up", 1, 0);
        Messages.add("step sendMsgTo Inner, going on");
        Node.sendMsgTo(leaf, inner, "direct", 6, 0, true);
        Messages.add("step sendMsgTo Inner, going no further");
        Node.sendMsgTo(leaf, inner, "only", 8, 0, false);
        Messages.add("step command");
        Node.command(leaf, "Target.Do(1)");
        Messages.add("step toolCommand to no tool");
        Node.toolCommand(leaf, "NoSuchTool", "Run");
        Messages.add(kept);
        return Messages.s_log;
    }
}
