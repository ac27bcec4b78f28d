public class Switches {
    // Dense cases: a tableswitch.
    static int dense(int x) {
        switch (x) {
        case 1: return 10;
        case 2: return 20;
        case 3: return 30;
        case 4: return 40;
        default: return -1;
        }
    }

    // Sparse cases: a lookupswitch.
    static int sparse(int x) {
        switch (x) {
        case -1000: return 1;
        case 7: return 2;
        case 500: return 3;
        case 100000: return 4;
        default: return 0;
        }
    }

    static int sumOfDense(int n) {
        int s = 0;
        for (int i = 0; i < n; i++)
            s += dense(i % 6);
        return s;
    }
}
