import com.tarnwick.AudioTrack;
import com.tarnwick.Group;
import com.tarnwick.Scene;

// SCENE TRACK: "word start end" per word of the named track, then "total" and its total time.
public class SpeechWords {
    public static String run(String[] args) {
        int track = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        int n = AudioTrack._getNumberOfWords(track);
        String[] lines = new String[n + 1];
        SpeechRecord r = new SpeechRecord();
        for (int i = 0; i < n; i++) {
            AudioTrack._getWordAtIndex(track, i, r);
            lines[i] = Text.join(new String[] {r.word, Integer.toString(r.startTimeMS), Integer.toString(r.endTimeMS)}, ' ');
        }
        lines[n] = Text.join(new String[] {"total", Integer.toString(AudioTrack.getTotalTime(track))}, ' ');
        return Text.join(lines, '\n');
    }
}
