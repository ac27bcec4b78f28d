import com.tarnwick.FontDesc;
import com.tarnwick.FontProperties;
import com.tarnwick.FontStyle;
import com.tarnwick.Group;
import com.tarnwick.FontHolder;
import com.tarnwick.RangeHolder;
import com.tarnwick.StyleHolder;
import com.tarnwick.MultiLineEdit;
import com.tarnwick.Rect;
import com.tarnwick.Scene;
import com.tarnwick.TSelection;

// SCENE NAME: the edit's text as "aaa bbb ccc" in three runs (plain, bold, 20 points), then one
// line of what the formatted text, the run queries, the range's font, the font properties,
// the range rectangles and the row alignments give.
public class MleFonts {
    static RangeHolder ranges(int length, int size) {
        RangeHolder h = new RangeHolder();
        h.list = new TSelection[length];
        h.size = size;
        return h;
    }

    static FontHolder fonts(int length, int size) {
        FontHolder h = new FontHolder();
        h.list = new FontDesc[length];
        h.size = size;
        return h;
    }

    static String counts(int numElements, int size) {
        String[] parts = new String[2];
        parts[0] = Text.number(numElements);
        parts[1] = Text.number(size);
        return Text.join(parts, '/');
    }

    // Each run as START-STOP:BOLD:POINTS.
    static String runs(RangeHolder ranges, FontHolder fonts) {
        String[] parts = new String[ranges.numElements];
        for (int i = 0; i < parts.length; i++) {
            TSelection r = ranges.list[i];
            int font = fonts.list[i].m_resource;
            String[] run = new String[4];
            run[0] = Text.number(r.m_startx);
            run[1] = Text.number(r.m_stopx);
            run[2] = FontDesc.isBold(font) ? "B" : "-";
            run[3] = Text.number(FontDesc.getPointSize(font));
            parts[i] = Text.join(run, ':');
        }
        return Text.join(parts, ',');
    }

    public static String run(String[] args) {
        int edit = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        MultiLineEdit.setFormattedText(edit, "aaa bbb ccc");
        MultiLineEdit.setBold(edit, true, Records.range(4, 8));
        MultiLineEdit.setPtSize(edit, 20, Records.range(8, 11));
        String[] out = new String[14];
        out[0] = MultiLineEdit.getFormattedText(edit, true);
        out[1] = MultiLineEdit.getFormattedTextSelection(edit, Records.range(4, 7), false);

        RangeHolder ranges = ranges(0, 0);
        FontHolder fonts = fonts(0, 0);
        MultiLineEdit.getFontDescs(edit, Records.range(0, 11), ranges, fonts);
        out[2] = Text.join(new String[] {counts(ranges.numElements, ranges.size), counts(fonts.numElements, fonts.size),
                                         Text.number(ranges.list.length)}, ' ');
        out[3] = runs(ranges, fonts);
        RangeHolder ranges2 = ranges(5, 2);
        FontHolder fonts2 = fonts(5, 2);
        MultiLineEdit.getFontDescs2(edit, Records.range(0, 11), ranges2, fonts2);
        out[4] = Text.join(new String[] {counts(ranges2.numElements, ranges2.size),
                                         counts(fonts2.numElements, fonts2.size), runs(ranges2, fonts2)}, ' ');
        StyleHolder styles = new StyleHolder();
        MultiLineEdit.getFontStyles(edit, Records.range(0, 11), ranges, styles);
        out[5] = Text.join(new String[] {counts(styles.numElements, styles.size),
                                         FontStyle.isBGTransparent(styles.list[2].m_resource) ? "T" : "F"}, ' ');

        FontDesc font = new FontDesc();
        boolean single = MultiLineEdit.getFontDesc(edit, Records.range(0, 11), font);
        boolean boldOnly = MultiLineEdit.getFontDesc(edit, Records.range(4, 8), font);
        out[6] = Text.join(new String[] {single ? "T" : "F", boldOnly ? "T" : "F",
                                         FontDesc.isBold(font.m_resource) ? "B" : "-"}, ' ');

        FontProperties p = new FontProperties();
        p.FontName = "DejaVu Sans";
        p.PointSize = 15;
        p.FontEffectBits = 1 | 4;
        p.IsBold = false;
        p.IsUnderline = true;
        p.HorzAlignment = 0;
        p.FontColor = Records.colour(300, 2, 3, 255);
        p.BGColor = Records.colour(9, 8, 7, 255);
        MultiLineEdit.setFontProperties(edit, Records.range(0, 3), p);
        FontProperties back = new FontProperties();
        MultiLineEdit.getFontProperties(edit, Records.range(0, 3), back);
        out[7] = Text.join(new String[] {back.FontName, Text.number(back.PointSize), Text.number(back.FontEffectBits),
                                         back.IsBold ? "B" : "-", back.IsUnderline ? "U" : "-",
                                         Text.number(back.FontColor.r), Text.number(back.BGColor.b)}, ' ');
        out[8] = Text.number(MultiLineEdit.getBold(edit, Records.range(0, 3)));

        Rect[] pieces = MultiLineEdit.getSelectionLocations(edit, Records.range(0, 11));
        Rect whole = MultiLineEdit.getSelectionLocation(edit, Records.range(0, 11));
        out[9] = Text.join(new String[] {Text.number(pieces.length), whole.right > whole.left ? "wide" : "empty"}, ' ');
        MultiLineEdit.setHorzAlign(edit, 2, Records.range(0, 11));
        RangeHolder rows = ranges(0, 0);
        int[] alignments = MultiLineEdit.getHorzAlign(edit, Records.range(0, 11), rows);
        out[10] = Text.join(new String[] {Text.number(alignments.length), Text.number(alignments[0]),
                                          counts(rows.numElements, rows.size)}, ' ');
        MultiLineEdit.setVertAlign(edit, 1);
        out[11] = Text.number(MultiLineEdit.getVertAlign(edit));
        // A font record of the range applied to another range.
        MultiLineEdit.getFontDesc(edit, Records.range(8, 11), font);
        MultiLineEdit.setFontDesc(edit, font.m_resource, Records.range(4, 8));
        MultiLineEdit.getFontDesc(edit, Records.range(4, 8), font);
        out[12] = Text.number(FontDesc.getPointSize(font.m_resource));
        MultiLineEdit.highlightSelection(edit, Records.range(4, 7));
        out[13] = MultiLineEdit.getFormattedText(0, true);
        return Text.join(out, '|');
    }
}
