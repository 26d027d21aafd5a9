#!/usr/bin/env python3
"""Writes the letters of the merge benchmark and tests: a one-page letter template with 8
report variables and a detail table (band R over the plots of the letter's tenant), and a
data file of COUNT tenants with DETAIL plots each.

    make_letters.py OUT_FOLDER COUNT [DETAIL] [--headers]

OUT_FOLDER gets letter.docx (DocMill's placeholders), letter-peer.docx (the same letter in
the peer's tag syntax, for bench/peers) and letters.json (--data for docmill merge)."""
import json
import os
import sys
import zipfile

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' \
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'


def para(text, bold=False):
    rpr = '<w:rPr><w:b/></w:rPr>' if bold else ''
    return f'<w:p><w:r>{rpr}<w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def cell(content, width=2300):
    return f'<w:tc><w:tcPr><w:tcW w:w="{width}" w:type="dxa"/></w:tcPr>{content}</w:tc>'


def body(v, row_cells, before_row='', after_row=''):
    head = ''.join(cell(para(t, True)) for t in ('№', 'Адрес участка', 'Площадь', 'Сумма'))
    band = ''.join(cell(c) for c in row_cells)
    grid = '<w:tblGrid>' + '<w:gridCol w:w="2300"/>' * 4 + '</w:tblGrid>'
    borders = '<w:tblBorders>' + ''.join(
        f'<w:{s} w:val="single" w:sz="4" w:space="0" w:color="000000"/>'
        for s in ('top', 'left', 'bottom', 'right', 'insideH', 'insideV')) + '</w:tblBorders>'
    return (para(v['curDate']) + para(f"Уважаемый(ая) {v['P_NAME']}!", True) +
            para(f"Адрес: {v['P_ADRESS']}, {v['CITY']}") +
            para(f"По договору {v['CONTRACT']} начислено {v['TOTAL']} руб., оплатить до {v['DUE']}.") +
            para('Ваши участки:') +
            f'<w:tbl><w:tblPr><w:tblW w:w="9200" w:type="dxa"/>{borders}</w:tblPr>{grid}'
            f'<w:tr>{head}</w:tr>{before_row}<w:tr>{band}</w:tr>{after_row}</w:tbl>' +
            para(f"С уважением, {v['MANAGER']}"))


SECT_PLAIN = ('<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="850" '
              'w:bottom="1134" w:left="1701" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>')
SECT_HEADERS = ('<w:sectPr><w:headerReference w:type="default" r:id="rId10"/>'
                '<w:footerReference w:type="default" r:id="rId11"/><w:pgSz w:w="11906" w:h="16838"/>'
                '<w:pgMar w:top="1134" w:right="850" w:bottom="1134" w:left="1701" w:header="708" '
                'w:footer="708" w:gutter="0"/></w:sectPr>')


def package(path, document_body, headers):
    types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
             '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>')
    rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>')
    if headers:
        types += ('<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>'
                  '<Override PartName="/word/footer1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>')
        rels += ('<Relationship Id="rId10" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>'
                 '<Relationship Id="rId11" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" Target="footer1.xml"/>')
    types += '</Types>'
    rels += '</Relationships>'
    styles = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:styles {W}><w:docDefaults><w:rPrDefault>'
              '<w:rPr><w:rFonts w:ascii="Liberation Serif" w:hAnsi="Liberation Serif" w:cs="Liberation Serif"/>'
              '<w:sz w:val="24"/></w:rPr></w:rPrDefault></w:docDefaults></w:styles>')
    sect = SECT_HEADERS if headers else SECT_PLAIN
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document {W}><w:body>'
                f'{document_body}{sect}</w:body></w:document>')
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', types)
        z.writestr('_rels/.rels',
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
                   '</Relationships>')
        z.writestr('word/_rels/document.xml.rels', rels)
        z.writestr('word/styles.xml', styles)
        z.writestr('word/document.xml', document)
        if headers:
            z.writestr('word/header1.xml', f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                       f'<w:hdr {W}>{para("ООО «Озёрный край» — письмо арендатору")}</w:hdr>')
            z.writestr('word/footer1.xml', f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                       f'<w:ftr {W}>{para("Отдел аренды, тел. 000-00-00")}</w:ftr>')


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    headers = '--headers' in sys.argv
    out, count = args[0], int(args[1])
    detail = int(args[2]) if len(args) > 2 else 5
    os.makedirs(out, exist_ok=True)
    names = {k: f'#({k})' for k in ('curDate', 'P_NAME', 'P_ADRESS', 'CITY', 'CONTRACT', 'TOTAL', 'DUE', 'MANAGER')}
    bm_start = '<w:bookmarkStart w:id="0" w:name="data1"/>'
    bm_end = '<w:bookmarkEnd w:id="0"/>'
    ours = [f'<w:p>{bm_start}<w:r><w:t>#(N)</w:t></w:r></w:p>', para('#(R(N).Adress)'), para('#(R(N).Size)'),
            f'<w:p><w:r><w:t>#(R(N).Sum)</w:t></w:r>{bm_end}</w:p>']
    package(os.path.join(out, 'letter.docx'), body(names, ours), headers)
    peer_names = {k: '{' + k + '}' for k in names}
    peer = [para('{#plots}{n}.'), para('{adress}'), para('{size}'), para('{sum}{/plots}')]
    package(os.path.join(out, 'letter-peer.docx'), body(peer_names, peer), headers)
    tenants, plots = [], []
    for i in range(1, count + 1):
        tenants.append({'ID': i, 'P_NAME': f'Арендатор {i:05d}', 'P_ADRESS': f'ул. Озёрная, д. {i % 97 + 1}',
                        'CITY': 'Лесное', 'CONTRACT': f'Д-{2011}-{i:05d}', 'TOTAL': round(1000 + i * 1.25, 2),
                        'DUE': '31.01.2012', 'MANAGER': 'И. И. Петрова'})
        for k in range(1, detail + 1):
            plots.append({'ID': i, 'A_ADRESS': f'участок {i}-{k}', 'A_SIZE': round(0.05 * k + i % 7, 3),
                          'A_SUM': round(100.5 * k, 2)})
    data = {'variables': {'curDate': '31.12.2011'}, 'datasets': {'Tenants': tenants, 'Plots': plots},
            'bands': {'R': {'dataset': 'Plots', 'fields': {'Adress': 'A_ADRESS', 'Size': 'A_SIZE',
                                                          'Sum': ['A_SUM', '%10.2f']}}}}
    with open(os.path.join(out, 'letters.json'), 'w', encoding='utf-8') as f:
        json.dump(data, f, ensure_ascii=False)


if __name__ == '__main__':
    main()
