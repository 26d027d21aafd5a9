#!/usr/bin/env python3
"""Writes a .docx holding one long table, to time how LibreOffice lays it out.

Usage: shapes.py OUT.docx ROWS [--no-header | --merged-header] [--auto-widths] [--cant-split] [--no-borders]
       [--tables K]   (the rows cut into K consecutive tables)
"""
import argparse
import zipfile

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
NAMES = ["Иванов Иван Иванович", "Петрова Анна Сергеевна", "Сидоров Пётр", "ООО «Луг»"]


def cell(text, width, auto):
    w = '<w:tcW w:w="0" w:type="auto"/>' if auto else f'<w:tcW w:w="{width}" w:type="dxa"/>'
    return f"<w:tc><w:tcPr>{w}</w:tcPr><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:tc>"


def row(cells, widths, args, header=False):
    pr = ""
    if header:
        pr += "<w:tblHeader/>"
    if args.cant_split:
        pr += "<w:cantSplit/>"
    body = "".join(cell(c, w, args.auto_widths) for c, w in zip(cells, widths))
    return f"<w:tr>{'<w:trPr>' + pr + '</w:trPr>' if pr else ''}{body}</w:tr>"


def table(rows, args):
    widths = [700, 2600, 2600, 1400, 1400]
    borders = "" if args.no_borders else (
        "<w:tblBorders>" + "".join(
            f'<w:{s} w:val="single" w:sz="4" w:space="0" w:color="000000"/>'
            for s in ("top", "left", "bottom", "right", "insideH", "insideV")) + "</w:tblBorders>")
    tblw = '<w:tblW w:w="0" w:type="auto"/>' if args.auto_widths else '<w:tblW w:w="8700" w:type="dxa"/>'
    layout = "" if args.auto_widths else '<w:tblLayout w:type="fixed"/>'
    out = [f"<w:tbl><w:tblPr>{tblw}{borders}{layout}</w:tblPr><w:tblGrid>"
           + "".join(f'<w:gridCol w:w="{w}"/>' for w in widths) + "</w:tblGrid>"]
    if args.merged_header:
        # "Арендатор" over name and address, "№" and the figures down both header rows.
        pr = "<w:trPr><w:tblHeader/></w:trPr>"
        def down(text, wd, first):
            merge = '<w:vMerge w:val="restart"/>' if first else "<w:vMerge/>"
            return (f'<w:tc><w:tcPr><w:tcW w:w="{wd}" w:type="dxa"/>{merge}</w:tcPr>'
                    f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:tc>")
        span = ('<w:tc><w:tcPr><w:tcW w:w="5200" w:type="dxa"/><w:gridSpan w:val="2"/></w:tcPr>'
                '<w:p><w:r><w:t>Арендатор</w:t></w:r></w:p></w:tc>')
        out.append(f"<w:tr>{pr}{down('№', 700, True)}{span}{down('Площадь', 1400, True)}{down('Сумма', 1400, True)}</w:tr>")
        out.append(f"<w:tr>{pr}{down('', 700, False)}{cell('ФИО', 2600, args.auto_widths)}"
                   f"{cell('Адрес', 2600, args.auto_widths)}{down('', 1400, False)}{down('', 1400, False)}</w:tr>")
    elif not args.no_header:
        out.append(row(["№", "ФИО", "Адрес", "Площадь", "Сумма"], widths, args, header=True))
    for i in rows:
        out.append(row([str(i + 1), NAMES[i % 4], f"ул. Озёрная, {i % 300 + 1}",
                        f"{0.25 * (i % 4000):.2f}", f"{1000 + i * 0.37:.2f}"], widths, args))
    out.append("</w:tbl>")
    return "".join(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("rows", type=int)
    p.add_argument("--no-header", action="store_true")
    p.add_argument("--merged-header", action="store_true")
    p.add_argument("--auto-widths", action="store_true")
    p.add_argument("--cant-split", action="store_true")
    p.add_argument("--no-borders", action="store_true")
    p.add_argument("--tables", type=int, default=1)
    args = p.parse_args()
    per = -(-args.rows // args.tables)
    parts = []
    for start in range(0, args.rows, per):
        parts.append(table(range(start, min(start + per, args.rows)), args))
    body = "<w:p><w:r><w:t>Список арендаторов</w:t></w:r></w:p>" + "".join(parts) + "<w:p/>"
    doc = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document {W}><w:body>{body}'
           '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="850" w:bottom="1134" '
           'w:left="1701" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>')
    with zipfile.ZipFile(args.out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
                   '</Relationships>')
        z.writestr("word/document.xml", doc)


if __name__ == "__main__":
    main()
