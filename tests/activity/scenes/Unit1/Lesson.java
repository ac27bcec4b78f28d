package Unit1;

import com.tarnwick.Scene;

// The script of the scene Unit1.Lesson: its externs come from the activity's data;
// it ends its own scene once it has started with level 3, or when a parameter
// changes.
public class Lesson {
    public transient int Level = 1;
    public transient String Mode = "default";
    public int scene;
    public int started;
    public String changed = "";

    public Lesson(int scene) {
        this.scene = scene;
    }

    public void OnStart() {
        started = started + 1;
        if (Level == 3)
            Scene.terminateScene(scene);
    }

    public void OnParamChange(String name) {
        changed = name;
        Scene.terminateScene(scene);
    }
}
