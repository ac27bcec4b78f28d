public abstract class Shape {
    int id;

    abstract int area();

    int scaled(int k) { return area() * k; }

    public String toString() { return "Shape"; }
}
