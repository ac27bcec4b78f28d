import com.tarnwick.Color;
import com.tarnwick.Group;
import com.tarnwick.Rect;
import com.tarnwick.Scene;
import com.tarnwick.TSelection;
import com.tarnwick.VisualText;

// SCENE NAME: one line of what the text visual's text, highlight range, location and
// highlight colour edits leave.
public class VisualTextChecks {
    public static String run(String[] args) {
        int visual = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        String[] out = new String[10];
        out[0] = VisualText.getText(visual);
        VisualText.setText(visual, "Goodbye");
        out[1] = VisualText.getText(visual);
        TSelection r = new TSelection();
        r.m_startx = 1;
        r.m_stopx = 4;
        VisualText.setSelection(visual, r);
        TSelection got = VisualText.getSelection(visual);
        out[2] = Text.number(got.m_startx);
        out[3] = Text.number(got.m_stopx);
        Rect place = VisualText.getSelectionLocation(visual, r);
        out[4] = place.right > place.left ? "wide" : "empty";
        VisualText.setLocation(visual, 12.0f, -7.0f);
        out[5] = Text.number((int) VisualText.getX(visual));
        out[6] = Text.number((int) VisualText.getY(visual));
        Color c = new Color();
        c.r = 255 + 256;
        c.g = 0;
        c.b = 7;
        c.a = 128;
        VisualText.setAutoHLBGColor(visual, c);
        Color back = VisualText.getAutoHLBGColor(visual);
        out[7] = Text.number(back.r);
        out[8] = Text.number(back.b);
        out[9] = Text.number(back.a);
        return Text.join(out, ' ');
    }
}
