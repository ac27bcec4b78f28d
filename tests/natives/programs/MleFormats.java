import com.tarnwick.FontDesc;
import com.tarnwick.FontProperties;
import com.tarnwick.FontStyle;
import com.tarnwick.Group;
import com.tarnwick.RangeHolder;
import com.tarnwick.MultiLineEdit;
import com.tarnwick.Scene;
import com.tarnwick.TSelection;

// SCENE NAME: each formatting setter on the first word, then undo, then redo; per setter
// the value after each step, joined by '/' (the font properties undone and redone in two
// steps, the font and the style).
public class MleFormats {
    static final int SETTERS = 14;

    static TSelection word() {
        return Records.range(0, 3);
    }

    static int fontOf(int edit) {
        FontDesc f = new FontDesc();
        MultiLineEdit.getFontDesc(edit, word(), f);
        return f.m_resource;
    }

    static int styleOf(int edit) {
        FontStyle s = new FontStyle();
        MultiLineEdit.getFontStyle(edit, word(), s);
        return s.m_resource;
    }

    static void apply(int edit, int which, int style, int font) {
        switch (which) {
        case 0: MultiLineEdit.setUnderline(edit, true, word()); break;
        case 1: MultiLineEdit.setStrikethru(edit, true, word()); break;
        case 2: MultiLineEdit.setReadOnly(edit, true, word()); break;
        case 3: MultiLineEdit.setPtSize(edit, 33, word()); break;
        case 4: MultiLineEdit.setLeading(edit, 7, word()); break;
        case 5: MultiLineEdit.setFontName(edit, "Mono", word()); break;
        case 6: MultiLineEdit.setTextColor(edit, Records.colour(90, 0, 0, 255), word()); break;
        case 7: MultiLineEdit.setBGColor(edit, Records.colour(80, 0, 0, 255), word()); break;
        case 8: MultiLineEdit.setHorzAlign(edit, 2, word()); break;
        case 9: MultiLineEdit.setVertAlign(edit, 2); break;
        case 10: MultiLineEdit.setFontDesc(edit, font, word()); break;
        case 11: MultiLineEdit.setFontStyle(edit, style, word()); break;
        case 12: {
            FontProperties p = new FontProperties();
            MultiLineEdit.getFontProperties(edit, word(), p);
            p.PointSize = 44;
            MultiLineEdit.setFontProperties(edit, word(), p);
            break;
        }
        default: MultiLineEdit.setItalic(edit, true, word()); break;
        }
    }

    static int probe(int edit, int which) {
        switch (which) {
        case 0: return MultiLineEdit.getUnderline(edit, word());
        case 1: return MultiLineEdit.getStrikethru(edit, word());
        case 2: return MultiLineEdit.getReadOnly(edit, word());
        case 3: case 10: case 12: return FontDesc.getPointSize(fontOf(edit));
        case 4: return FontDesc.getLeading(fontOf(edit));
        case 5: return FontDesc.getFontName(fontOf(edit)).length();
        case 6: return FontStyle.getTextColor(styleOf(edit)).r;
        case 7: return FontStyle.getBGColor(styleOf(edit)).r;
        case 8: return MultiLineEdit.getHorzAlign(edit, word(), new RangeHolder())[0];
        case 9: return MultiLineEdit.getVertAlign(edit);
        case 11: return FontStyle.getVertAlignment(styleOf(edit));
        default: return MultiLineEdit.getItalic(edit, word());
        }
    }

    public static String run(String[] args) {
        int edit = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        MultiLineEdit.setMaxUndoLevels(edit, 50);
        // The records the two whole-record setters apply: a font of 27 points, a style aligned 1 down.
        FontDesc font = new FontDesc();
        MultiLineEdit.getFontDesc(edit, word(), font);
        int ownFont = font.m_resource;
        FontDesc.setPointSize(ownFont, 27);
        String[] out = new String[SETTERS];
        for (int which = 0; which < SETTERS; which++) {
            String[] steps = new String[3];
            int style = styleOf(edit);
            FontStyle.setTextAlignment(style, 0, 1);
            if (which == 10) {
                MultiLineEdit.getFontDesc(edit, word(), font);
                FontDesc.setPointSize(font.m_resource, 27);
            }
            apply(edit, which, style, font.m_resource);
            // The font properties are two changes: the font, then the style.
            int steps2 = which == 12 ? 2 : 1;
            steps[0] = Text.number(probe(edit, which));
            for (int i = 0; i < steps2; i++)
                MultiLineEdit.undo(edit);
            steps[1] = Text.number(probe(edit, which));
            for (int i = 0; i < steps2; i++)
                MultiLineEdit.redo(edit);
            steps[2] = Text.number(probe(edit, which));
            out[which] = Text.join(steps, '/');
        }
        return Text.join(out, ' ');
    }
}
