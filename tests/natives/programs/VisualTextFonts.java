import com.tarnwick.Color;
import com.tarnwick.FontDesc;
import com.tarnwick.FontProperties;
import com.tarnwick.FontStyle;
import com.tarnwick.Group;
import com.tarnwick.Scene;
import com.tarnwick.VisualText;

// SCENE NAME: one line of what the text visual's own font and style records, its font
// properties and its measure give.
public class VisualTextFonts {
    public static String run(String[] args) {
        int visual = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        String[] out = new String[9];
        int font = VisualText.getFontDesc(visual);
        out[0] = VisualText.getFontDesc(visual) == font ? "same" : "other";
        int[] size = new int[1];
        int height = VisualText.getTextDimensions(visual, size);
        int width = size[0];
        FontDesc.setPointSize(font, FontDesc.getPointSize(font) * 3);
        int taller = VisualText.getTextDimensions(visual, size);
        out[1] = taller > height ? "taller" : "not taller";
        out[2] = size[0] > width ? "wider" : "not wider";
        // A record applied with setFontDesc shows through the visual's own id.
        FontProperties p = new FontProperties();
        VisualText.getFontProperties(visual, p);
        out[3] = Text.number(p.PointSize == FontDesc.getPointSize(font) ? 1 : 0);
        p.PointSize = 17;
        p.Angle = -30;
        p.FontColor = Records.colour(10, 20, 30, 255);
        p.BGColor = Records.colour(300, 0, 0, 255);
        VisualText.setFontProperties(visual, p);
        out[4] = Text.number(FontDesc.getPointSize(font));
        out[5] = Text.number(FontDesc.getAngle(font));
        int style = VisualText.getFontStyle(visual);
        Color bg = FontStyle.getBGColor(style);
        out[6] = Text.number(bg.r);
        FontStyle.setTextAlignment(style, 2, 1);
        VisualText.setFontStyle(visual, style);
        out[7] = Text.number(FontStyle.getHorzAlignment(VisualText.getFontStyle(visual)));
        Color hl = Records.colour(1, 2, 3, 4);
        VisualText.setAutoHLTextColor(visual, hl);
        out[8] = Text.number(VisualText.getAutoHLTextColor(visual).a);
        return Text.join(out, ' ');
    }
}
