import com.tarnwick.Group;
import com.tarnwick.ListBox;
import com.tarnwick.Scene;

// SCENE NAME: appends the rows 0 to 5 scrolled into view, then "a\tb\tc"; answers the
// first visible row, the last item and the selected row.
public class ListScroll {
    public static String run(String[] args) {
        int list = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        for (int i = 0; i < 6; i++)
            ListBox.appendItemScroll(list, Text.number(i));
        int last = ListBox.appendItemScroll(list, "a\tb\tc");
        String[] out = new String[3];
        out[0] = Text.number(ListBox.getFirstVisibleRow(list));
        out[1] = ListBox.getItem(list, last);
        out[2] = Text.number(ListBox.selectedRow(list));
        return Text.join(out, ' ');
    }
}
