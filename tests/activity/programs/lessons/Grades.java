package lessons;

// Script criteria call these on a new object each time.
public class Grades {
    int bonus = 5;

    public Grades() {}

    boolean passed(int score) { return score + bonus >= 50; }

    int total(int a, int b) { return a + b + bonus; }

    int answer() { return 42; }

    String title() { return "Grades"; }

    int fail(int n) { return 10 / n; }
}
