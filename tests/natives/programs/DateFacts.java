import com.tarnwick.Date;

// YEAR MONTH DAY Y2 M2: the week day and seconds of YEAR-MONTH-DAY at midnight
// (script date fields), then the days of month M2 of year Y2.
public class DateFacts {
    public static String run(String[] args) {
        int[] date = new int[] {Integer.valueOf(args[0]), Integer.valueOf(args[1]), Integer.valueOf(args[2]), 0, 0, 0};
        return Text.join(new String[] {Text.number(Date.getWeekDay(date)), Text.number(Date.getTime(date)),
                                       Text.number(Date.daysInMonth(Integer.valueOf(args[3]), Integer.valueOf(args[4])))},
                         ' ');
    }
}
