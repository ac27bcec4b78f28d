package Main;

// The second activity of the demo lesson.
public class Activity2 extends DemoActivity {
    public Activity2(int scene) {
        super(scene);
    }

    void clicked(int oid) {
        complete(oid, "Activity2", "Q2");
    }
}
