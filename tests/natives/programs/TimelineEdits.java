import com.tarnwick.Timeline2;

// Audio controllers and pin connections added to a Timeline2 by a script.
public class TimelineEdits {
    // A new audio controller, then the track put into it at the time.
    public static int audio(int tl, String name, int track, int time) {
        Timeline2._addAudioController(tl, name);
        String path = Text.join(new String[] {name, "Audio"}, '.');
        return Timeline2._addEventAudio(tl, track, path, time);
    }

    public static int connect(int tl, String from, String to, int flags, int time) {
        return Timeline2._addPinConnection(tl, from, to, flags, time);
    }
}
