package Main;

// The first activity of the demo lesson.
public class Activity1 extends DemoActivity {
    public Activity1(int scene) {
        super(scene);
    }

    void clicked(int oid) {
        complete(oid, "Activity1", "Q1");
    }
}
