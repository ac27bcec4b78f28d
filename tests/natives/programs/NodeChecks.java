import com.tarnwick.Dictionary;
import com.tarnwick.ExposedPropertyDescriptor;
import com.tarnwick.NativeResource;
import com.tarnwick.Node;
import com.tarnwick.Point2d;
import com.tarnwick.Variant;

// Node natives on the Shapes scene: SCENE @Box @Left @Scaled @Small @Contents.
public class NodeChecks {
    static String point(Point2d p) {
        if (p == null)
            return "null";
        return String.concat(String.concat(Float.toString(p.x), ","), Float.toString(p.y));
    }

    static String describe(ExposedPropertyDescriptor d) {
        if (d == null)
            return "null";
        String[] parts = new String[] {d.m_name, Integer.toString(d.m_onNodeSpecifier), Integer.toString(d.m_IODir),
                                       d.m_childPath, d.m_dynStartPath, d.m_propName,
                                       Integer.toString(d.m_propCompound)};
        for (int i = 0; i < parts.length; i++)
            if (parts[i].length() == 0)
                parts[i] = "-";
        return Text.join(parts, '|');
    }

    public static String run(String[] args) {
        int scene = Integer.valueOf(args[0]);
        int box = Integer.valueOf(args[1]);
        int left = Integer.valueOf(args[2]);
        int scaled = Integer.valueOf(args[3]);
        int small = Integer.valueOf(args[4]);
        int contents = Integer.valueOf(args[5]);
        Report r = new Report();

        // Tree and identity.
        r.add("name", Node.name(box));
        r.add("path", Node.getNodePath(box));
        r.add("parentIsLeft", Node.getParent(box) == left);
        r.add("rootParent", Node.getParent(scene));
        r.add("order", Node.getSiblingOrder(box));
        r.add("rootOrder", Node.getSiblingOrder(scene));
        Node.reorder(box, -1);
        r.add("orderAfterLast", Node.getSiblingOrder(box));
        Node.reorder(box, 0);
        r.add("orderBack", Node.getSiblingOrder(box));
        r.add("relative", Node.getRelativePath(contents, box));
        r.add("typeShape", Node.getNodeType(box));
        r.add("typeGroup", Node.getNodeType(left));
        r.add("typeJoint", Node.getNodeType(scaled));
        r.add("ready", Node.ready(box));
        Node.rename(small, "Tiny");
        r.add("renamed", Node.name(small));
        Node.rename(small, "Small");

        // Flags.
        r.add("visible", Node.isVisible(box));
        Node.setVisible(box, false);
        r.add("hidden", Node.isVisible(box));
        Node.setVisible(box, true);
        r.add("input", Node.inputEnabled(box));
        Node.enableInput(box, false);
        r.add("inputOff", Node.inputEnabled(box));
        Node.enableInput(box, true);
        r.add("savable", Node.getSavable(box));
        Node.setSavable(left, false, true);
        r.add("unsaved", Node.getSavable(box));
        Node.setSavable(left, true, true);
        r.add("hasHold", Node.hasHoldCount(box));
        r.add("hold", Node.getHoldCount(box));
        r.add("setHold", Node.setHoldCount(box, 5));

        // Node variables.
        r.add("varNone", Node.getFromVariableDict(box, "k"));
        Node.setInVariableDict(box, "k", "v");
        r.add("varSet", Node.getFromVariableDict(box, "k"));
        r.add("varOther", Node.getFromVariableDict(box, "other"));
        int d = Dictionary.Create();
        Dictionary.setString(d, "a", "1");
        Dictionary.setString(d, "k", "w");
        Node.setNodeVariables(box, d);
        Dictionary.Release(d);
        r.add("varsCopied", String.concat(Node.getFromVariableDict(box, "a"), Node.getFromVariableDict(box, "k")));

        // Properties and pins.
        r.add("propUnknown", Node.getProp(box, "NoSuchProperty"));
        Node.setProp(box, "NoSuchProperty", "1");
        r.add("pinUnknown", Node.getPinValue(box, "NoSuchPin"));
        Node.setPinValueFloat(scaled, "X", 12.5f);
        r.add("jointX", Node.getPinValue(scaled, "X"));
        r.add("jointXFlags", Node.getPinValueFlags(scaled, "X", 7));
        r.add("jointXProp", Node.getProp(scaled, "X"));
        int v = Node._getProperty(scaled, "X");
        r.add("variantX", Variant.toFloat(v));
        Variant.setFloat(v, -3.0f);
        Node._setProperty(scaled, "X", v);
        Variant.Release(v);
        r.add("jointXSet", Node.getPinValue(scaled, "X"));
        Node.setPinValueInt(scaled, "X", 7);
        r.add("jointXInt", Node.getPinValue(scaled, "X"));
        Node.setPinValue(scaled, "X", "9");
        r.add("jointXText", Node.getPinValue(scaled, "X"));
        Node.setProp(scaled, "X", "4");
        r.add("jointXProp2", Node.getProp(scaled, "X"));
        int unknown = Node._getProperty(scaled, "NoSuchPin");
        r.add("variantUnknownNull", Variant.isNull(unknown));
        Variant.Release(unknown);
        Node.setPinValue(0, "X", "1");
        Node.setPinValueInt(0, "X", 1);

        // Exposed properties.
        r.add("exposesNone", Node._exposesProperty(box, "px"));
        Node._exposeLocalProperty(scaled, "px", "X", 3);
        Node._exposeLocalProperty(scaled, "bad", "NoSuchProperty", 3);
        Node._exposeChildProperty(left, "cx", "X", "Scaled", 2);
        Node._exposeDynamicProperty(contents, "dyn", "X", "Scaled", "Left", 1);
        r.add("exposes", Node._exposesProperty(scaled, "px"));
        r.add("exposesBad", Node._exposesProperty(scaled, "bad"));
        r.add("local", describe(Node._getExposedPropertyDescriptor(scaled, "px")));
        r.add("child", describe(Node._getExposedPropertyDescriptor(left, "cx")));
        r.add("dynamic", describe(Node._getExposedPropertyDescriptor(contents, "dyn")));
        r.add("missing", describe(Node._getExposedPropertyDescriptor(scaled, "nothing")));
        int n = Node._getNumExposedProperties(scaled);
        r.add("lastByIndex", describe(Node._getExposedPropertyDescriptorIndex(scaled, n - 1)));
        r.add("pastEnd", describe(Node._getExposedPropertyDescriptorIndex(scaled, n)));

        // Geometry: Left sits at the origin, so its canvas and local points agree.
        r.add("toCanvas", point(Node._convertToCanvasFromNode(left, 3.0f, 4.0f, false)));
        r.add("fromCanvas", point(Node.convertFromCanvasToLocalW(left, 3.0f, 4.0f)));
        Point2d p = new Point2d();
        p.x = 1.0f;
        p.y = 2.0f;
        r.add("ptNoOther", point(Node.convertPtToLocalW(box, p, 0)));
        r.add("ptSame", point(Node.convertPtToLocalW(box, p, box)));

        // Made and cloned nodes.
        int made = Node._createNode(scene, 5, "Made");
        r.add("made", Node.name(made));
        r.add("madeParent", Node.getParent(made));
        int copy = Node.Clone(box);
        r.add("clone", Node.name(copy));
        r.add("cloneParent", Node.getParent(copy));
        NativeResource.AddRef(box);
        NativeResource.DecRef(box);
        Node.dump(box);
        return r.text();
    }
}
