import com.tarnwick.Variant;

// Hands Variant.toInt an id no native gave out.
public class ForgedHandle {
    public static String run(String[] args) {
        return Text.number(Variant.toInt(0x01234567));
    }
}
