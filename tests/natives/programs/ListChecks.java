import com.tarnwick.Group;
import com.tarnwick.ListBox;
import com.tarnwick.Scene;

// SCENE NAME (an empty two-column list): one line of the list's answers to edits,
// selections and column widths.
public class ListChecks {
    static String ints(int[] values) {
        String[] parts = new String[values.length];
        for (int i = 0; i < values.length; i++)
            parts[i] = Text.number(values[i]);
        return values.length == 0 ? "-" : Text.join(parts, ',');
    }

    static String pair(String a, String b) {
        String[] both = new String[2];
        both[0] = a;
        both[1] = b;
        return Text.join(both, '/');
    }

    static String bool(boolean b) {
        return b ? "T" : "F";
    }

    public static String run(String[] args) {
        int list = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        String[] out = new String[16];
        out[0] = Text.number(ListBox.appendItem(list, "x\ty\tz"));
        out[1] = Text.number(ListBox.appendItem(list, "p"));
        out[2] = bool(ListBox.removeItem(list, 2));
        out[3] = pair(Text.number(ListBox.getNumberOfRows(list)), Text.number(ListBox.getNumberOfColumns(list)));
        out[4] = Text.number(ListBox.selectedRow(list));
        String widths = ints(ListBox.getColumnWidths(list));
        int[] one = new int[1];
        one[0] = 50;
        ListBox.setColumnWidths(list, one);
        out[5] = pair(widths, ints(ListBox.getColumnWidths(list)));
        int[] two = new int[2];
        two[0] = 60;
        two[1] = 120;
        ListBox.setColumnWidths(list, two);
        out[6] = ints(ListBox.getColumnWidths(list));
        ListBox.multiSelect(list, true);
        int[] rows = new int[2];
        rows[0] = 1;
        rows[1] = 0;
        ListBox.selection(list, rows);
        out[7] = pair(ints(ListBox.getSelection(list)), bool(ListBox.getMultiSelect(list)));
        ListBox.selection(list, new int[0]);
        out[8] = ints(ListBox.getSelection(list));
        ListBox.multiSelect(list, false);
        ListBox.selectRow(list, 1);
        out[9] = Text.number(ListBox.selectedRow(list));
        ListBox.clearSelection(list);
        out[10] = Text.number(ListBox.selectedRow(list));
        out[11] = pair(bool(ListBox.removeItem(list, 0)), pair(ListBox.getItem(list, 0), ListBox.getItem(list, 5)));
        ListBox.actLikeAMenu(list, true);
        out[12] = bool(ListBox.isActLikeAMenu(list));
        ListBox.setSpringColumn(list, 1);
        out[13] = Text.number(ListBox.getSpringColumn(list));
        ListBox.clearContents(list);
        out[14] = pair(Text.number(ListBox.getNumberOfRows(list)), Text.number(ListBox.getFirstVisibleRow(list)));
        ListBox.numberOfColumns(list, 0);
        out[15] = pair(Text.number(ListBox.appendItem(list, "q")), Text.number(ListBox.getNumberOfRows(list)));
        return Text.join(out, ' ');
    }
}
