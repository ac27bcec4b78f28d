public class Square extends Shape {
    int side;

    Square(int s) { side = s; }

    int area() { return side * side; }

    public String toString() { return "Square"; }

    static int total(int n) {
        Shape[] shapes = new Shape[n];
        for (int i = 0; i < n; i++) {
            if ((i & 1) == 0)
                shapes[i] = new Square(i);
            else
                shapes[i] = new Circle(i);
        }
        int s = 0;
        for (int i = 0; i < n; i++)
            s += shapes[i].scaled(2);
        return s;
    }

    static int virtualCalls(int n) {
        Shape a = new Square(3);
        Shape b = new Circle(2);
        int s = 0;
        for (int i = 0; i < n; i++) {
            if ((i & 1) == 0)
                s += a.area();
            else
                s += b.area();
        }
        return s;
    }

    static int kinds() {
        Object sq = new Square(1);
        Object plain = new Object();
        Object none = null;
        return (sq instanceof Shape ? 100 : 0) + (sq instanceof Circle ? 10 : 0) + (plain instanceof Shape ? 1 : 0)
            + (none instanceof Object ? 1000 : 0);
    }

    static String name() { return new Square(2).toString(); }

    static int nullCall() {
        Shape s = null;
        return s.area();
    }
}
