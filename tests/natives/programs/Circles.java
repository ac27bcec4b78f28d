import com.tarnwick.Geometry;
import com.tarnwick.Line2d;
import com.tarnwick.Point2d;

// For each six numbers x1 y1 r1 x2 y2 r2: a line with the two intersection points
// of the circles and the distance of the centres.
public class Circles {
    static Point2d point(String x, String y) {
        Point2d p = new Point2d();
        p.x = Float.valueOf(x);
        p.y = Float.valueOf(y);
        return p;
    }

    public static String run(String[] args) {
        int n = args.length / 6;
        String[] lines = new String[n];
        for (int i = 0; i < n; i++) {
            Point2d c1 = point(args[6 * i], args[6 * i + 1]);
            Point2d c2 = point(args[6 * i + 3], args[6 * i + 4]);
            Line2d l = Geometry.interCircCirc(c1, Float.valueOf(args[6 * i + 2]), c2, Float.valueOf(args[6 * i + 5]));
            String[] parts = new String[5];
            parts[0] = Float.toString(l.pt1x);
            parts[1] = Float.toString(l.pt1y);
            parts[2] = Float.toString(l.pt2x);
            parts[3] = Float.toString(l.pt2y);
            parts[4] = Float.toString(Geometry.distanceFrom(c1, null, c2));
            lines[i] = Text.join(parts, ' ');
        }
        return Text.join(lines, '\n');
    }
}
