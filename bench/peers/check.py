#!/usr/bin/python3
"""Checks a report of bench/peers/run.sh: check.py RESULT.docx DATA.json

Its table must hold a heading row and one row per record of DATA.json (the file
`docmill build --data` reads), and the first and last rows must read as the band formats
their records. Prints the number of data rows and the size of word/document.xml in bytes,
or, on a fault, what is wrong, and exits 1."""
import json
import sys
import zipfile

from lxml import etree

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def Expected(records, i):
    r = records[i]
    return [f"{i + 1}.", r["P_NAME"], r["STREET"], "%.2f" % r["AREA"], "%.6g" % r["TADD"], r["DOC_DATE"]]


def Cells(row):
    return ["".join(t.text or "" for t in cell.iter(W + "t")) for cell in row.iter(W + "tc")]


def Rows(docx):
    """The cell texts of the heading, first and last rows of the body's table, the number of
    rows and the size of document.xml."""
    heading = first = previous = None
    count = 0
    with zipfile.ZipFile(docx) as package, package.open("word/document.xml") as xml:
        size = package.getinfo("word/document.xml").file_size
        # Streamed and dropped row by row, but for the one before, which may be the last: a
        # million-row document.xml is most of a gigabyte.
        for _, row in etree.iterparse(xml, tag=W + "tr", huge_tree=True):
            count += 1
            if count == 1:
                heading = Cells(row)
            elif count == 2:
                first = Cells(row)
            if previous is not None:
                previous.clear()
                while previous.getprevious() is not None:
                    del previous.getparent()[0]
            previous = row
    return heading, first, Cells(previous) if previous is not None else None, count, size


def main():
    docx, data = sys.argv[1:3]
    with open(data, encoding="utf-8") as f:
        records = json.load(f)["datasets"]["Query1"]
    try:
        heading, first, last, count, size = Rows(docx)
    except (OSError, KeyError, zipfile.BadZipFile, etree.XMLSyntaxError) as e:
        print(f"{docx}: cannot be read: {e}")
        return 1
    faults = []
    if count != len(records) + 1:
        faults.append(f"{count - 1} data rows instead of {len(records)}")
    if heading != ["№", "ФИО", "Адрес", "Площадь", "Сумма", "Дата"]:
        faults.append(f"heading row {heading}")
    if records and first != Expected(records, 0):
        faults.append(f"first row {first}, expected {Expected(records, 0)}")
    if records and last != Expected(records, len(records) - 1):
        faults.append(f"last row {last}, expected {Expected(records, len(records) - 1)}")
    if faults:
        print(f"{docx}: " + "; ".join(faults))
        return 1
    print(count - 1, size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
