import com.tarnwick.Group;
import com.tarnwick.MultiLineEdit;
import com.tarnwick.Scene;
import com.tarnwick.TSelection;

// SCENE NAME (an edit holding "old"): one line of what formatting, undo, redo, an open
// character sequence, appending and word highlighting leave.
public class MleChecks {
    static String state(int edit) {
        String[] parts = new String[3];
        parts[0] = MultiLineEdit.getLine(edit, 0, false);
        parts[1] = Text.number(MultiLineEdit.getBold(edit, Records.range(0, 3)));
        parts[2] = Text.number(MultiLineEdit.getItalic(edit, Records.range(0, 3)));
        return Text.join(parts, '/');
    }

    public static String run(String[] args) {
        int edit = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        MultiLineEdit.setMaxUndoLevels(edit, 10);
        String[] out = new String[12];
        out[0] = Text.number(MultiLineEdit.getVersion(edit));
        out[1] = Text.number(MultiLineEdit.getMaxUndoLevels(edit));
        MultiLineEdit.setBold(edit, true, Records.range(0, 3));
        MultiLineEdit.setItalic(edit, true, Records.range(0, 3));
        out[2] = state(edit);
        MultiLineEdit.undo(edit);
        out[3] = state(edit);
        MultiLineEdit.redo(edit);
        out[4] = state(edit);
        MultiLineEdit.setUnicodeChar(edit, 'O', 0);
        MultiLineEdit.setBold(edit, false, Records.range(0, 3));
        MultiLineEdit.stopUndoSequence(edit);
        out[5] = state(edit);
        MultiLineEdit.undo(edit);
        out[6] = state(edit);
        MultiLineEdit.appendText(edit, " more words");
        out[7] = Text.number(MultiLineEdit.getNumWords(edit));
        out[8] = MultiLineEdit.getWord(edit, 2);
        out[9] = Text.number(MultiLineEdit.highlightWord(edit, 99));
        out[10] = Text.number(MultiLineEdit.getHighlightedWord(edit));
        out[11] = Text.number(MultiLineEdit.highlightWord(edit, 2));
        return Text.join(out, ' ');
    }
}
