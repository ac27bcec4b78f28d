import com.tarnwick.Timeline2;

// SCENE TIMELINE: "LABEL VALUE" lines: the total time and the marker answers of a
// Timeline2 node, across a pause and a resume.
public class TimelineChecks {
    public static String run(String[] args) {
        int tl = Integer.valueOf(args[1]);
        String[] out = new String[7];
        out[0] = Text.join(new String[] {"total", Integer.toString(Timeline2.getTotalTime(tl))}, ' ');
        Timeline2.pause(tl);
        out[1] = Text.join(new String[] {"marker", Integer.toString(Timeline2._getMarker(tl, 3))}, ' ');
        out[2] = Text.join(new String[] {"markers", Integer.toString(Timeline2._getNumMarkers(tl))}, ' ');
        out[3] = Text.join(new String[] {"setMarker", Integer.toString(Timeline2._setMarker(tl, 0, 10))}, ' ');
        out[4] = Text.join(new String[] {"addMarker", Integer.toString(Timeline2._addMarker(tl, 10))}, ' ');
        out[5] = Text.join(new String[] {"timeMarkers", Integer.toString(Timeline2._setTimeMarkers(tl, 0))}, ' ');
        Timeline2.resume(tl);
        out[6] = Text.join(new String[] {"totalAfterResume", Integer.toString(Timeline2.getTotalTime(tl))}, ' ');
        return Text.join(out, '\n');
    }
}
