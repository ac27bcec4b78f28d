package Main;

// The first activity of the demo lesson: a timeline rolls the ball while the chime
// and the speaker's sentence play. "Done" completes it as watched.
public class Activity1 extends DemoActivity {
    public Activity1(int scene) {
        super(scene);
    }

    // "DoneButton" (resid 0x27).
    boolean MHC(int node, int event) {
        complete("Activity1", 1);
        return true;
    }
}
