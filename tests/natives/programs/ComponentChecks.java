import com.tarnwick.Component;
import com.tarnwick.Node;
import com.tarnwick.Scene;

// What a script reads of components: a component's content node, and a radio
// group's active button as the text the property gives.
public class ComponentChecks {
    public static int contentNode(int component) {
        return Component.getContentNode(component);
    }

    public static String activeButton(int group) {
        return Node.getProp(group, "ActiveButton");
    }

    public static void submit(int scene) {
        Scene.submit(scene);
    }
}
