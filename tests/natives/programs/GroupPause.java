import com.tarnwick.Group;
import com.tarnwick.Scene;

// Pauses and resumes a group of the scene: SCENE NAME. Prints the group's child count.
public class GroupPause {
    public static String run(String[] args) {
        int group = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        Group.pause(group);
        Group.resume(group);
        return Integer.toString(Group.getNumChildren(group));
    }
}
