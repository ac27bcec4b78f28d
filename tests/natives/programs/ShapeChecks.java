import com.tarnwick.Node;
import com.tarnwick.Point2d;
import com.tarnwick.Rect;
import com.tarnwick.Scene;
import com.tarnwick.TexturedPoint;
import com.tarnwick.VisualImage;
import com.tarnwick.VisualLine;
import com.tarnwick.VisualPen;
import com.tarnwick.VisualPoly;
import com.tarnwick.VisualRect;

// Shape natives on the Shapes scene: SCENE "shapes" RECT LINE prints "LABEL VALUE"
// lines; SCENE "badindex" INDEX reads getX of a 2-point polygon at INDEX.
public class ShapeChecks {
    static final int POLYGON = 18, PEN = 78, IMAGE = 10;
    static String[] lines = new String[64];
    static int count;

    static String f(float v) {
        return Float.toString(v);
    }

    static void put(String label, String value) {
        lines[count++] = Text.join(new String[] {label, value}, ' ');
    }

    static void put(String label, Point2d p) {
        put(label, Text.join(new String[] {f(p.x), f(p.y)}, ','));
    }

    static void put(String label, Rect r) {
        put(label, Text.join(new String[] {f(r.left), f(r.top), f(r.right), f(r.bottom)}, ','));
    }

    static void put(String label, TexturedPoint p) {
        put(label, Text.join(new String[] {f(p.x), f(p.y), f(p.z), f(p.u), f(p.v)}, ','));
    }

    static Point2d point(float x, float y) {
        Point2d p = new Point2d();
        p.x = x;
        p.y = y;
        return p;
    }

    static Rect rect(float left, float top, float right, float bottom) {
        Rect r = new Rect();
        r.left = left;
        r.top = top;
        r.right = right;
        r.bottom = bottom;
        return r;
    }

    static String points(int poly) {
        int n = VisualPoly.getNumSegments(poly);
        String[] out = new String[n];
        for (int i = 0; i < n; i++)
            out[i] = Text.join(new String[] {f(VisualPoly.getX(poly, i)), f(VisualPoly.getY(poly, i))}, ',');
        return n == 0 ? "none" : Text.join(out, ' ');
    }

    static String sizeOps(int node) {
        return Text.join(new String[] {Node.getProp(node, "SizeOps.X"), Node.getProp(node, "SizeOps.Y")}, ',');
    }

    static void rects(int box) {
        put("location", VisualRect.getLocation(box));
        put("xy", Text.join(new String[] {f(VisualRect.getX(box)), f(VisualRect.getY(box))}, ','));
        put("rect", VisualRect.getRect(box));
        VisualRect.setLocation(box, 100, 60);
        put("moved", VisualRect.getRect(box));
        VisualRect.setSize(box, 30, 20);
        put("sized", VisualRect.getRect(box));
        VisualRect.setRect(box, rect(1, 2, 11, 22));
        put("setRect", VisualRect.getRect(box));
        put("sizeOps", sizeOps(box));
        VisualRect.setSizeOps(box, false, true);
        put("setSizeOps", sizeOps(box));
    }

    static void lines(int line) {
        put("pt1", VisualLine.getPt1(line));
        put("pt2", VisualLine.getPt2(line));
        VisualLine.setPt1(line, point(15, 125));
        put("setPt1.pt1", VisualLine.getPt1(line));
        put("setPt1.pt2", VisualLine.getPt2(line));
        VisualLine.setPt2(line, point(-5, 7.5f));
        put("setPt2.pt1", VisualLine.getPt1(line));
        put("setPt2.pt2", VisualLine.getPt2(line));
    }

    static void polygons(int scene) {
        int poly = Node._createNode(scene, POLYGON, "Poly");
        put("polyEmpty", points(poly));
        VisualPoly.insert(poly, -1, 1, 1);
        VisualPoly.insert(poly, 1, 2, 2);
        VisualPoly.insert(poly, 0, 0, 0);
        VisualPoly.insert(poly, 99, 3, 3);
        VisualPoly.insert(poly, 2, 9, 9);
        put("inserted", points(poly));
        VisualPoly.setXY(poly, 1, 5, -5);
        put("setXY", points(poly));
        VisualPoly.remove(poly, 0);
        VisualPoly.remove(poly, 3);
        put("removed", points(poly));
        VisualPoly.removeAll(poly);
        put("removeAll", Integer.toString(VisualPoly.getNumSegments(poly)));

        int pen = Node._createNode(scene, PEN, "Pen");
        VisualPen.addPoint(pen, 0, 0);
        VisualPen.addPoint(pen, 10, 0);
        VisualPen.addPoint(pen, 10, 10);
        put("pen", Integer.toString(VisualPoly.getNumSegments(pen)));
        VisualPen.reset(pen);
        put("penReset", Integer.toString(VisualPoly.getNumSegments(pen)));
    }

    static void images(int scene) {
        int image = Node._createNode(scene, IMAGE, "Img");
        put("corner4", VisualImage._getWarpPoint(image, 4));
        put("cornerMinus1", VisualImage._getWarpPoint(image, -1));
        VisualRect.setRect(image, rect(0, 0, 100, 50));
        put("imageSizeOps", sizeOps(image));
        for (int i = 0; i < 4; i++)
            put(Text.join(new String[] {"corner", Integer.toString(i)}, ' '), VisualImage._getWarpPoint(image, i));
        VisualImage._warpPoint(image, 1, 120, -10, 0.5f);
        put("warped1", VisualImage._getWarpPoint(image, 1));
        VisualImage._warpPointTexture(image, 2, 90, 70, 0, 0.25f, 0.75f);
        put("warped2", VisualImage._getWarpPoint(image, 2));
        VisualImage._warpPoint(image, 7, 1, 1, 1);
        VisualImage._warpResetPoints(image);
        for (int i = 0; i < 4; i++)
            put(Text.join(new String[] {"reset", Integer.toString(i)}, ' '), VisualImage._getWarpPoint(image, i));
        VisualImage.setXY(image, 10, 20);
        put("imageLocation", VisualRect.getLocation(image));
    }

    public static String run(String[] args) {
        int scene = Integer.valueOf(args[0]);
        if (String.equals(args[1], "badindex")) {
            int poly = Node._createNode(scene, POLYGON, "Poly");
            VisualPoly.insert(poly, -1, 1, 1);
            VisualPoly.insert(poly, -1, 2, 2);
            return f(VisualPoly.getX(poly, Integer.valueOf(args[2])));
        }
        rects(Integer.valueOf(args[2]));
        lines(Integer.valueOf(args[3]));
        polygons(scene);
        images(scene);
        String[] out = new String[count];
        for (int i = 0; i < count; i++)
            out[i] = lines[i];
        return Text.join(out, '\n');
    }
}
