import com.tarnwick.AudioTrack;
import com.tarnwick.Group;
import com.tarnwick.Scene;

// SCENE TRACK: "LABEL VALUE" lines about the track's speech records and settings that
// hold whatever the sound's length: records by index against records by time (the
// end exclusive), misses giving false and the zero record, the silence window
// clamped to the length, the viseme names.
public class SpeechChecks {
    static String[] lines = new String[64];
    static int count;

    static void put(String label, String value) {
        lines[count++] = Text.join(new String[] {label, value}, ' ');
    }

    static void put(String label, int value) {
        put(label, Integer.toString(value));
    }

    static void put(String label, boolean value) {
        put(label, value ? "true" : "false");
    }

    static String word(SpeechRecord r) {
        return Text.join(new String[] {r.word, Integer.toString(r.startTimeMS), Integer.toString(r.endTimeMS)}, ',');
    }

    static String phoneme(SpeechRecord r) {
        return Text.join(new String[] {Integer.toString(r.phoneme), Integer.toString(r.startTimeMS),
                                       Integer.toString(r.endTimeMS)}, ',');
    }

    public static String run(String[] args) {
        int track = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        SpeechRecord a = new SpeechRecord();
        SpeechRecord b = new SpeechRecord();
        int words = AudioTrack._getNumberOfWords(track);
        put("words", words);
        boolean same = true;
        for (int i = 0; i < words; i++) {
            AudioTrack._getWordAtIndex(track, i, a);
            AudioTrack._getWordAtTime(track, a.startTimeMS, b);
            same = same && String.equals(word(a), word(b));
            if (i + 1 < words) {
                // The end is exclusive: the next word starts there.
                AudioTrack._getWordAtTime(track, a.endTimeMS, b);
                AudioTrack._getWordAtIndex(track, i + 1, a);
                same = same && String.equals(word(a), word(b));
            }
        }
        put("wordsByTimeAgree", same);
        AudioTrack._getWordAtIndex(track, 0, a);
        put("firstWord", a.word);
        put("wordMinus1", AudioTrack._getWordAtIndex(track, -1, a));
        put("wordMinus1Record", word(a));
        put("wordPastEnd", AudioTrack._getWordAtIndex(track, words, a));
        put("wordAtMinus1ms", AudioTrack._getWordAtTime(track, -1, b));
        put("wordAtMinus1msRecord", word(b));

        int phonemes = AudioTrack._getNumberOfPhonemes(track);
        put("hasPhonemes", phonemes > 1);
        same = true;
        for (int i = 0; i < phonemes; i++) {
            AudioTrack._getPhonemeAtIndex(track, i, a);
            AudioTrack._getPhonemeAtTime(track, a.startTimeMS, b);
            same = same && String.equals(phoneme(a), phoneme(b)) && a.endTimeMS > a.startTimeMS;
        }
        put("phonemesByTimeAgree", same);
        AudioTrack._getPhonemeAtIndex(track, phonemes - 1, a);
        put("phonemeAtLastEnd", AudioTrack._getPhonemeAtTime(track, a.endTimeMS, b));
        put("phonemeAtLastEndRecord", phoneme(b));
        put("phonemePastEnd", AudioTrack._getPhonemeAtIndex(track, phonemes, a));
        put("phonemePastEndRecord", phoneme(a));
        AudioTrack.pause(track);
        AudioTrack.resume(track);
        AudioTrack.stop(track);
        put("currentPhonemeStopped", AudioTrack._getCurrentPhoneme(track));

        int total = AudioTrack.getTotalTime(track);
        AudioTrack.setSilenceEndTime(track, total + 5000);
        put("silenceEndClampedToLength", AudioTrack.getSilenceEndTime(track) == total - 100);
        AudioTrack.setSilenceStartTime(track, 40);
        put("silenceStart", AudioTrack.getSilenceStartTime(track));
        AudioTrack.setVolume(track, 80);
        put("volume", AudioTrack.getVolume(track));
        AudioTrack.setPan(track, -20);
        put("pan", AudioTrack.getPan(track));
        AudioTrack.setFrequency(track, 11025);
        put("frequency", AudioTrack.getFrequency(track));
        AudioTrack.setStartTime(track, 10);
        AudioTrack.setEndTime(track, 300);
        put("window", Text.join(new String[] {Integer.toString(AudioTrack.getStartTime(track)),
                                              Integer.toString(AudioTrack.getEndTime(track))}, ','));
        AudioTrack.setVoiceSpeed(track, 3);
        int[] codes = {0, 95, 32, 45, 97};
        String[] names = new String[codes.length];
        for (int i = 0; i < codes.length; i++)
            names[i] = AudioTrack.mapPhonemeToViseme(track, codes[i]);
        put("visemes", Text.join(names, '|'));
        String[] out = new String[count];
        for (int i = 0; i < count; i++)
            out[i] = lines[i];
        return Text.join(out, '\n');
    }
}
