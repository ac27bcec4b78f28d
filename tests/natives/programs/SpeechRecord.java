// What the audio track's speech natives fill.
public class SpeechRecord {
    public int startTimeMS;
    public int endTimeMS;
    public int phoneme;
    public String word;
}
