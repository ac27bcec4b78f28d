import com.tarnwick.Group;
import com.tarnwick.Print;
import com.tarnwick.Scene;

// SCENE GROUP [preview]: printBook of the scene's group of that name, printed or
// previewed.
public class PrintBook {
    public static String run(String[] args) {
        int scene = Integer.valueOf(args[0]);
        int group = Group.getNode(Scene.getContentNode(scene), args[1]);
        boolean preview = args.length > 2 && String.equals(args[2], "preview");
        return Print.printBook(group, preview) ? "true" : "false";
    }
}
