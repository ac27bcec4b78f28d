import com.tarnwick.Color;
import com.tarnwick.FontDesc;
import com.tarnwick.FontProperties;
import com.tarnwick.Group;
import com.tarnwick.Scene;
import com.tarnwick.SingleLineEdit;

// SCENE NAME: one line of what the single-line edit natives' font records and automatic-highlight
// colours give (for a multi-line edit NAME the font is a copy the natives keep).
public class SleFonts {
    public static String run(String[] args) {
        int edit = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        String[] out = new String[8];
        int font = SingleLineEdit.getFontDesc(edit);
        out[0] = SingleLineEdit.getFontDesc(edit) == font ? "same" : "other";
        int before = FontDesc.getPointSize(font);
        FontDesc.setPointSize(font, before + 9);
        FontProperties p = new FontProperties();
        SingleLineEdit.getFontProperties(edit, p);
        // The control's own size: changed through its own record, kept for a copy.
        out[1] = Text.number(p.PointSize - before);
        p.PointSize = 21;
        p.FontEffectBits = 2;
        p.IsItalic = true;
        p.FontColor = Records.colour(1, 2, 3, 255);
        p.BGColor = Records.colour(4, 5, 6, 255);
        SingleLineEdit.setFontProperties(edit, p);
        int again = SingleLineEdit.getFontDesc(edit);
        out[2] = Text.number(FontDesc.getPointSize(again));
        out[3] = FontDesc.isItalic(again) ? "I" : "-";
        SingleLineEdit self = new SingleLineEdit(edit);
        self.setAutoHLBGColor(Records.colour(255, 0, 0, 128));
        self.setAutoHLTextColor(Records.colour(256 + 7, 8, 9, 10));
        Color bg = self.getAutoHLBGColor();
        Color text = self.getAutoHLTextColor();
        out[4] = Text.join(new String[] {Text.number(bg.r), Text.number(bg.g), Text.number(bg.b), Text.number(bg.a)}, ',');
        out[5] = Text.join(new String[] {Text.number(text.r), Text.number(text.a)}, ',');
        out[6] = Text.number(SingleLineEdit.getFontStyle(edit) != 0 ? 1 : 0);
        out[7] = Text.number(FontDesc.getFontEffectBits(again));
        return Text.join(out, ' ');
    }
}
