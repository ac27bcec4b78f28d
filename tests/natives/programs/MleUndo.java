import com.tarnwick.Group;
import com.tarnwick.MultiLineEdit;
import com.tarnwick.Scene;
import com.tarnwick.TSelection;

// SCENE NAME TEXT: the first row before, after setText of TEXT over the whole text and
// after undo, joined by '|'. The control keeps no history until it is given a limit.
public class MleUndo {
    public static String run(String[] args) {
        int edit = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        MultiLineEdit.setMaxUndoLevels(edit, 10);
        String[] out = new String[3];
        out[0] = MultiLineEdit.getLine(edit, 0, true);
        TSelection all = MultiLineEdit.getSelectionForLine(edit, 0, false);
        int lines = MultiLineEdit.getNumLines(edit, false);
        all.m_stopx = MultiLineEdit.getSelectionForLine(edit, lines - 1, false).m_stopx;
        MultiLineEdit.setText(edit, args[2], all);
        out[1] = MultiLineEdit.getLine(edit, 0, true);
        MultiLineEdit.undo(edit);
        out[2] = MultiLineEdit.getLine(edit, 0, true);
        return Text.join(out, '|');
    }
}
