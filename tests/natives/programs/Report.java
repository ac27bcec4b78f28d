// Lines "LABEL VALUE" collected by the natives checks and joined at the end.
public class Report {
    String[] lines = new String[16];
    int count;

    void add(String label, String value) {
        if (count == lines.length) {
            String[] more = new String[2 * count];
            for (int i = 0; i < count; i++)
                more[i] = lines[i];
            lines = more;
        }
        lines[count++] = String.concat(String.concat(label, " "), value == null ? "null" : value);
    }

    void add(String label, int value) { add(label, Integer.toString(value)); }

    void add(String label, boolean value) { add(label, value ? "1" : "0"); }

    void add(String label, float value) { add(label, Float.toString(value)); }

    String text() {
        String[] out = new String[count];
        for (int i = 0; i < count; i++)
            out[i] = lines[i];
        return Text.join(out, '\n');
    }
}
