import com.tarnwick.Group;
import com.tarnwick.Rect;
import com.tarnwick.Scene;
import com.tarnwick.SingleLineEdit;
import com.tarnwick.TSelection;

// SCENE NAME: one line of what text, limit, read-only, cursor and selection edits leave.
public class SleChecks {
    public static String run(String[] args) {
        int edit = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        String[] out = new String[9];
        SingleLineEdit.setText(edit, "hello world");
        out[0] = SingleLineEdit.getText(edit);
        out[1] = Text.number(SingleLineEdit.getRange(edit));
        SingleLineEdit.setMaxNumChars(edit, 40);
        out[2] = Text.number(SingleLineEdit.getMaxNumChars(edit));
        SingleLineEdit.setReadOnly(edit, true);
        out[3] = SingleLineEdit.isReadOnly(edit) ? "T" : "F";
        SingleLineEdit.setReadOnly(edit, false);
        SingleLineEdit.moveCursor(edit, 3);
        out[4] = Text.number(SingleLineEdit.getCursor(edit));
        TSelection r = new TSelection();
        r.m_startx = 2;
        r.m_stopx = 5;
        SingleLineEdit.setSelection(edit, r);
        TSelection got = SingleLineEdit.getSelection(edit);
        out[5] = Text.number(got.m_startx);
        out[6] = Text.number(got.m_stopx);
        Rect place = SingleLineEdit.getSelectionLocation(edit, r);
        out[7] = place.right > place.left ? "wide" : "empty";
        out[8] = SingleLineEdit.getText(Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), "Notes2"));
        return Text.join(out, ' ');
    }
}
