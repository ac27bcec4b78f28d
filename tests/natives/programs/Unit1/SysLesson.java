package Unit1;

// The script class of the Sys natives tests' scene "Unit1.SysLesson".
public class SysLesson {
    int node;

    public SysLesson(int node) {
        this.node = node;
    }
}
