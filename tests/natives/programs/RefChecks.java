import com.tarnwick.Node;
import com.tarnwick.NodeReference;
import com.tarnwick.ProtoRef;

// ProtoRef and NodeReference natives on references made beside the scene: SCENE.
public class RefChecks {
    static String names(int ref) {
        return Text.join(new String[] {ProtoRef.getProjectName(ref), ProtoRef.getAssetBagName(ref),
                                       ProtoRef.getKey(ref), ProtoRef.getSubkey(ref)}, '|');
    }

    public static String run(String[] args) {
        int scene = Integer.valueOf(args[0]);
        Report r = new Report();
        int ref = Node._createNode(scene, 77, "Ref");
        r.add("fresh", names(ref));
        ProtoRef.setProperties2(ref, "Proj", "Bag", "Key");
        r.add("set2", names(ref));
        ProtoRef.setProperties(ref, "", "Key2");
        r.add("setKeepsBag", names(ref));
        ProtoRef.setProperties(ref, "Bag3", "");
        r.add("setKeepsKey", names(ref));
        ProtoRef.setSubkey(ref, "Sub");
        r.add("subkey", names(ref));
        r.add("extRef", ProtoRef.getExtRefNode(ref));
        r.add("reacquire", ProtoRef._reacquireComponent(ref));
        int holder = Node._createNode(scene, 30, "Holder");
        NodeReference.setProperties(holder, "Proj", "Bag", "Key");
        r.add("holder", Node.name(holder));
        return r.text();
    }
}
