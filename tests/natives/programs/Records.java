import com.tarnwick.Color;
import com.tarnwick.TSelection;

// Records the text test programs hand to natives.
public class Records {
    static TSelection range(int start, int stop) {
        TSelection r = new TSelection();
        r.m_startx = start;
        r.m_stopx = stop;
        return r;
    }

    static Color colour(int r, int g, int b, int a) {
        Color c = new Color();
        c.r = r;
        c.g = g;
        c.b = b;
        c.a = a;
        return c;
    }
}
