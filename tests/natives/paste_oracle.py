#!/usr/bin/env python3
"""What pasting a text into a data grid must leave, by Python's own str.split.

One line per case: "paste TEXT ROW COLUMN ROWS COLUMNS AFTER", TEXT and AFTER as
UTF-8 hex ("-" for empty). The grid starts ROWS x COLUMNS with cells "a", "b", ...
row by row; the text is split into rows at CR LF and each row into cells at tabs,
written from (ROW, COLUMN); cells outside the grid are dropped, the grid never
grows. AFTER is the grid's rows joined by CR LF, its cells by tabs.
"""

CASES = [
    # text, row, column, rows, columns
    ("x\ty\r\nz\tw", 0, 0, 2, 2),
    ("x\ty\tdropped\r\nz", 1, 0, 2, 2),
    ("p\r\nq\r\nr", 0, 1, 2, 2),
    ("", 0, 0, 2, 2),
    ("n", -1, 0, 2, 2),
    ("n\tm", 0, -1, 2, 3),
    ("lone\nfeed\tand\rreturn", 0, 0, 2, 3),
    ("\r\n\r\n", 0, 0, 3, 2),
    ("\t\t\t", 1, 0, 2, 3),
    ("a\r\r\nb", 0, 0, 2, 2),
    ("trail\r\n", 1, 1, 3, 3),
    ("\u00e9t\u00e9\t\u20ac\r\n\u65e5", 0, 0, 2, 2),
    ("far", 5, 5, 2, 2),
    ("1\t2\t3\t4\r\n5\t6\t7\t8\r\n9\t10\t11\t12", 1, 1, 3, 4),
    ("x", 2147483647, 0, 2, 2),
    ("y", 0, -2147483648, 2, 2),
]


def paste(text, row, column, rows, columns):
    grid = [[chr(ord("a") + r * columns + c) for c in range(columns)] for r in range(rows)]
    for r, line in enumerate(text.split("\r\n")):
        for c, cell in enumerate(line.split("\t")):
            rr, cc = row + r, column + c
            if 0 <= rr < rows and 0 <= cc < columns:
                grid[rr][cc] = cell
    return "\r\n".join("\t".join(cells) for cells in grid)


def hexed(text):
    return text.encode("utf-8").hex() or "-"


def main():
    for text, row, column, rows, columns in CASES:
        print("paste %s %d %d %d %d %s" % (hexed(text), row, column, rows, columns,
                                           hexed(paste(text, row, column, rows, columns))))


if __name__ == "__main__":
    main()
