import com.tarnwick.DataGrid;
import com.tarnwick.Group;
import com.tarnwick.Scene;

// SCENE NAME: writes a, b, c, d into the 2 x 2 grid and answers its copy.
public class GridCopy {
    public static String run(String[] args) {
        int grid = Group.getNode(Scene.getContentNode(Integer.valueOf(args[0])), args[1]);
        DataGrid.setData(grid, 0, 0, "a");
        DataGrid.setData(grid, 0, 1, "b");
        DataGrid.setData(grid, 1, 0, "c");
        DataGrid.setData(grid, 1, 1, "d");
        return DataGrid.copyData(grid, 0, 0, 2, 2);
    }
}
