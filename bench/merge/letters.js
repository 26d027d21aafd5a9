// The peer's side of bench/merge: a loop in Node.js that fills one letter per tenant with
// docxtemplater, as its README shows, from the letters.json that docmill merge reads:
//   node letters.js TEMPLATE.docx OUT_FOLDER DATA.json
// The template is read once; each letter is a fresh zip of it, rendered and written at level
// 6 (the level DocMill saves with), named as docmill merge's --out 'OUT/{ID}.docx' names them.
"use strict";
const fs = require("fs");
const path = require("path");
const PizZip = require("pizzip");
const Docxtemplater = require("docxtemplater");

const [templatePath, outFolder, dataPath] = process.argv.slice(2);
const source = JSON.parse(fs.readFileSync(dataPath, "utf8"));
const plotsOf = new Map();
for (const p of source.datasets.Plots) {
  if (!plotsOf.has(p.ID)) plotsOf.set(p.ID, []);
  plotsOf.get(p.ID).push(p);
}
const template = fs.readFileSync(templatePath, "binary");
for (const t of source.datasets.Tenants) {
  const plots = (plotsOf.get(t.ID) || []).map((p, i) => ({
    n: i + 1,  // the template writes the full stop
    adress: p.A_ADRESS,
    size: String(p.A_SIZE),
    sum: p.A_SUM.toFixed(2),  // "%10.2f", trimmed as DocMill writes it
  }));
  const doc = new Docxtemplater(new PizZip(template), { paragraphLoop: true, linebreaks: true });
  doc.render({ ...t, curDate: source.variables.curDate, TOTAL: String(t.TOTAL), plots });
  fs.writeFileSync(path.join(outFolder, `${t.ID}.docx`),
                   doc.getZip().generate({ type: "nodebuffer", compression: "DEFLATE", compressionOptions: { level: 6 } }));
}
