public class Circle extends Shape {
    int r;

    Circle(int radius) { r = radius; }

    int area() { return 3 * r * r; }
}
