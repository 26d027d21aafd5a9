#!/usr/bin/env python3
"""Fills a copy of a demo template with made-up land-office data, for looking at the layout.

    fill_sample.py [--all] TEMPLATE.docx OUTPUT.docx [RECORDS]

--all leaves the settlement and tenant-type texts empty, as when "Все" is chosen.

This is a preview for whoever edits the templates, not the report engine: it replaces the
report variables, repeats each bookmarked band row once per sample record (tenants and their
plots interleaved as the demo's join gives them) and writes the values, so that the page can be
converted with LibreOffice and looked at with enough rows to run onto a second page.
"""

import random
import re
import sys
import zipfile

from lxml import etree

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
NS = {"w": W}
PLACEHOLDER = re.compile(r"#\(([^()]+)(?:\(([^()]+)\)\.([^()]+))?\)")

STREETS = ["ул. Центральная", "ул. Садовая", "ул. Лесная", "пер. Школьный", "ул. Заречная", "ул. Молодёжная"]
VILLAGES = ["д. Иваново", "с. Покровское", "д. Малиновка", "пос. Лесной"]
NAMES = ["Петров Иван Сергеевич", "Сидорова Мария Петровна", "ООО «Агрофирма Заречье»",
         "Кузнецов Алексей Владимирович", "Смирнова Ольга Николаевна", "КФХ «Рассвет»",
         "Волков Дмитрий Андреевич", "Морозова Наталья Викторовна", "ИП Лебедев Сергей Иванович",
         "Новиков Павел Геннадьевич", "Фёдорова Елена Александровна", "СПК «Колхоз имени Кирова»"]
USES = [("для ведения личного подсобного хозяйства", 1.0), ("для сенокошения", 0.3),
        ("для выпаса скота", 0.25), ("для индивидуального жилищного строительства", 1.5),
        ("для огородничества", 0.6), ("для производства сельскохозяйственной продукции", 0.8)]


def money(x):
    return f"{x:.2f}".replace(".", ",")


def general(x):
    return f"{x:g}".replace(".", ",")


def tenants_data(count):
    rng = random.Random(2011)
    records = []  # (band, values) in report order
    totals = {}
    for n in range(count):
        name = NAMES[n % len(NAMES)]
        village = rng.choice(VILLAGES)
        address = f"{village}, {rng.choice(STREETS)}, д. {rng.randint(1, 60)}"
        if "«" not in name and rng.random() < 0.5:
            address += f", кв. {rng.randint(1, 40)}"
        plots = []
        for _ in range(rng.choice([1, 1, 2, 2, 3])):
            use, kk = rng.choice(USES)
            size = rng.choice([600, 1000, 1500, 2500, 5000, 12000, 45000])
            plots.append((f"{village}, уч. {rng.randint(1, 300)}", size, use, kk))
        tadd = sum(p[1] * p[3] * 0.85 for p in plots)
        tsub = tadd * rng.choice([1.0, 1.0, 0.75, 0.5, 0.0])
        records.append(("R", {"Name": name, "Adress": address, "tadd": money(tadd), "tsub": money(tsub)}))
        for adress, size, use, kk in plots:
            records.append(("A", {"Adress": adress, "s": str(size), "UseType": use, "kk": general(kk)}))
            t = totals.setdefault(use, [0, 0, 0.0, 0.0])
            t[0] += 1
            t[1] += size
            t[2] += size * kk * 0.85
            t[3] += size * kk * 0.85 * tsub / tadd if tadd else 0
    for use, (acount, s, tadd, tsub) in sorted(totals.items()):
        records.append(("T", {"UseType": use, "ACount": str(acount), "S": str(s), "tadd": money(tadd),
                              "tsub": money(tsub)}))
    variables = {"Willage": "по поселению Иваново", "curDate": "31.12.2011", "curYear": "2011",
                 "Person.TypeA": "физических лиц-", "Person.TypeB": "по физическим лицам"}
    return variables, records


def contracts_data(count):
    rng = random.Random(2011)
    records = []
    for n in range(count):
        month, day = rng.randint(1, 12), rng.randint(1, 28)
        closed = f"{day:02d}.{month:02d}.{2011 + rng.choice([1, 3, 5, 10])}" if rng.random() < 0.8 else ""
        records.append(("C", {"num": f"{rng.randint(1, 999)}/{rng.choice(['А', 'Ф', 'Ю'])}-11",
                              "name": NAMES[n % len(NAMES)], "odate": f"{day:02d}.{month:02d}.2011",
                              "cdate": closed, "balance": money(rng.choice([0, 1, -1]) * rng.random() * 20000)}))
    return {"Rdate1": "01.01.2011", "Rdate2": "31.12.2011"}, records


def fill(document, variables, records):
    root = etree.fromstring(document)
    for t in root.iter(f"{{{W}}}t"):
        t.text = PLACEHOLDER.sub(lambda m: variables.get(m.group(1), m.group(0)) if not m.group(2) else m.group(0),
                                 t.text or "")
    rows = {}  # band name -> (template row, counter name)
    for start in root.iterfind(".//w:tr/w:tc/w:p/w:bookmarkStart", NS):
        row = start.getparent().getparent().getparent()
        bands = {m.group(1) for t in row.iter(f"{{{W}}}t") for m in PLACEHOLDER.finditer(t.text or "") if m.group(2)}
        for band in bands:
            rows[band] = row
    counters = {}
    for band, values in records:
        template = rows[band]
        table = template.getparent()
        copy = etree.fromstring(etree.tostring(template))
        for marker in copy.xpath(".//w:bookmarkStart|.//w:bookmarkEnd", namespaces=NS):
            marker.getparent().remove(marker)
        counters[band] = counters.get(band, 0) + 1
        if band == "R":
            counters["A"] = 0
        for t in copy.iter(f"{{{W}}}t"):
            t.text = PLACEHOLDER.sub(lambda m: values.get(m.group(3), "") if m.group(2) else f"{counters[band]}.",
                                     t.text or "")
        table.append(copy)
    for row in set(rows.values()):
        row.getparent().remove(row)
    return etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)


def main(argv):
    everyone = "--all" in argv
    argv = [a for a in argv if a != "--all"]
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    count = int(argv[3]) if len(argv) == 4 else 14
    with zipfile.ZipFile(argv[1]) as z:
        parts = {name: z.read(name) for name in z.namelist()}
    text = parts["word/document.xml"].decode("utf-8")
    variables, records = tenants_data(count) if "#(R(" in text else contracts_data(count * 3)
    if everyone:
        variables.update({"Willage": "", "Person.TypeA": "", "Person.TypeB": ""})
    parts["word/document.xml"] = fill(parts["word/document.xml"], variables, records)
    with zipfile.ZipFile(argv[2], "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
