package lessons;

// The script class of the scene "lessons.Intro": built with its graph's node.
public class Intro {
    int node;

    public Intro(int node) { this.node = node; }

    int onClick(String text, int value) { return text.length() * 100 + value; }
}
