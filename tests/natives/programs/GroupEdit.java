import com.tarnwick.Group;
import com.tarnwick.Node;
import com.tarnwick.Scene;

// Child-list edits on a group of the scene: SCENE NAME. One line: the last child's
// name, the count, the children after move(first, -1), after inserting the first
// child again (refused), after removeChild(2), then the index of the first child.
public class GroupEdit {
    static String children(int group) {
        int n = Group.getNumChildren(group);
        String[] names = new String[n];
        for (int i = 0; i < n; i++)
            names[i] = Node.name(Group.getNthChild(group, i));
        return Text.join(names, ',');
    }

    public static String run(String[] args) {
        int scene = Integer.valueOf(args[0]);
        int group = Group.getNode(Scene.getContentNode(scene), args[1]);
        int first = Group.getNthChild(group, 0);
        int second = Group.getNthChild(group, 1);
        String[] out = new String[6];
        out[0] = Node.name(Group.getNthChild(group, -1));
        out[1] = Integer.toString(Group.getNumChildren(group));
        Group.move(group, first, -1);
        out[2] = children(group);
        Group.insertChild(group, second, 0);
        out[3] = children(group);
        Group.removeChild(group, 2);
        out[4] = children(group);
        out[5] = Integer.toString(Group.getNodeIndex(group, second));
        return Text.join(out, ' ');
    }
}
