// Renders the benchmark's report with one of the peer engines, as their READMEs show:
//   node render.js docxtemplater|easy-template-x TEMPLATE.docx OUT.docx DATA.json
// DATA.json is the file `docmill build --data` reads; its band's records become the loop's
// rows here, formatted as the band's fields format them (counter "N.", "%10.2f", "%8.6g",
// both trimmed as DocMill writes them), so all three write the same visible table.
"use strict";
const fs = require("fs");

const [peer, templatePath, outPath, dataPath] = process.argv.slice(2);

function ReportData(path) {
  const source = JSON.parse(fs.readFileSync(path, "utf8"));
  const records = source.datasets.Query1;
  const rows = new Array(records.length);
  for (let i = 0; i < records.length; ++i) {
    const r = records[i];
    rows[i] = {
      n: `${i + 1}.`,
      name: r.P_NAME,
      street: r.STREET,
      area: r.AREA.toFixed(2),
      // %g with 6 significant digits: toPrecision keeps trailing zeros, Number drops them.
      sum: String(Number(r.TADD.toPrecision(6))),
      date: r.DOC_DATE,
    };
  }
  return { curDate: source.variables.curDate, rows };
}

async function Main() {
  if (peer === "docxtemplater") {
    const PizZip = require("pizzip");
    const Docxtemplater = require("docxtemplater");
    const zip = new PizZip(fs.readFileSync(templatePath, "binary"));
    const doc = new Docxtemplater(zip, { paragraphLoop: true, linebreaks: true });
    doc.render(ReportData(dataPath));
    // Level 6, the level DocMill saves with.
    fs.writeFileSync(outPath, doc.toBuffer({ compression: "DEFLATE", compressionOptions: { level: 6 } }));
  } else if (peer === "easy-template-x") {
    const { TemplateHandler } = require("easy-template-x");
    const handler = new TemplateHandler();
    const out = await handler.process(fs.readFileSync(templatePath), ReportData(dataPath));
    fs.writeFileSync(outPath, out);
  } else {
    throw new Error(`unknown peer "${peer}": docxtemplater or easy-template-x`);
  }
}

Main().catch((e) => {
  console.error(`render.js ${peer}: ${e.stack || e}`);
  process.exit(1);
});
