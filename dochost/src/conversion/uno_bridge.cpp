/*
 * Holds the Python program that stands between a worker and its LibreOffice, and finds a Python
 * able to run it. The script connects to the office's pipe, retrying for about 120 seconds, then
 * serves requests from standard input in turn. For each it tries a copy with long tables cut at
 * page breaks, which it finds by laying out windows of the table; if that fails, or the copy lays
 * out otherwise, it exports the source itself. A failed document is answered and the loop goes on,
 * but a lost office ends the script, which then kills its process group.
 */
#include "conversion/uno_bridge.h"

#include <sys/stat.h>
#include <unistd.h>

namespace docmill::dochost {

namespace fs = std::filesystem;

// The bridge reads one request a line from its input and answers on its output. Requests:
// "pdf\tINPUT\tOUTPUT". Answers: "ready" once the office answers, "pages DONE TOTAL" while
// the export reports them, then "ok PAGES CUT" (CUT: the long tables the PDF was laid out
// from cut at their page breaks) or "fail CAUSE" for the document, or "dead CAUSE" before it
// exits when the office is gone. It writes only into OUTPUT's folder (the worker's own): the
// PDF, and the cut copy of a long report and its windows (see the script's comment on the
// converter's copy). Python's own errors go to its standard error, which the worker keeps in
// a log.
const char* const kUnoBridgeScript = R"py(
import copy, os, shutil, signal, sys, time, zipfile
import uno, unohelper
from com.sun.star.beans import PropertyValue
from com.sun.star.task import XStatusIndicator
from com.sun.star.lang import DisposedException
from com.sun.star.connection import NoConnectException

def say(*words):
    sys.stdout.write(" ".join(str(word) for word in words).replace("\n", " ") + "\n")
    sys.stdout.flush()

def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p

class Pages(unohelper.Base, XStatusIndicator):
    def __init__(self):
        self.total = 0
        self.done = -1
    def start(self, text, total):
        self.total = total
    def end(self):
        pass
    def setText(self, text):
        pass
    def setValue(self, value):
        if value != self.done and self.total > 0:
            self.done = value
            say("pages", value, self.total)
    def reset(self):
        pass

def connect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + 120
    while True:
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            return ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        except NoConnectException:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)

# --- the converter's copy of a long report ---------------------------------------------
# LibreOffice lays out one table in time that grows with the square of its rows; tables a
# paragraph apart cost what their rows cost. A long table is therefore converted as tables
# cut exactly where LibreOffice breaks its pages, each but the first starting with copies of
# the header rows LibreOffice would repeat there, joined by a hidden paragraph that takes no
# height. Where the pages break is found by laying out windows of the table a few pages
# long, each starting where the last one's final page began: a page's rows depend only on
# the rows before it. The cut copy's layout is checked before it is exported; a copy that
# does not lay out as cut is dropped for the unchanged document.
try:
    from lxml import etree
except ImportError:
    etree = None

WNS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
SHAPED_ROWS = 100  # rows below which a table lays out fast enough as it is
WINDOW_PAGES = 8   # pages a window of the table aims at

def w(tag):
    return "{%s}%s" % (WNS, tag)

def is_header(row):
    pr = row.find(w("trPr"))
    return pr is not None and pr.find(w("tblHeader")) is not None

def cuttable_at(row):
    # A cell that continues a vertical merge cannot start a table.
    for tc in row.findall(w("tc")):
        pr = tc.find(w("tcPr"))
        vm = pr.find(w("vMerge")) if pr is not None else None
        if vm is not None and vm.get(w("val"), "continue") != "restart":
            return False
    return True

def conditional_styles(styles_xml):
    # Table styles that format rows by position (first row, banding): a cut would move them.
    found = set()
    if styles_xml is None:
        return found
    root = etree.fromstring(styles_xml)
    based = {}
    for s in root.findall(w("style")):
        sid = s.get(w("styleId"))
        b = s.find(w("basedOn"))
        based[sid] = b.get(w("val")) if b is not None else None
        if s.find(w("tblStylePr")) is not None:
            found.add(sid)
    result = set()
    for sid in based:
        seen, cur = set(), sid
        while cur and cur not in seen:
            if cur in found:
                result.add(sid)
                break
            seen.add(cur)
            cur = based.get(cur)
    return result

class Package:
    def __init__(self, path):
        with zipfile.ZipFile(path) as z:
            self.parts = [(i, z.read(i)) for i in z.infolist()]
        self.doc = etree.fromstring(self.part("word/document.xml"))
        self.body = self.doc.find(w("body"))

    def part(self, name):
        for info, data in self.parts:
            if info.filename == name:
                return data
        return None

    def write(self, path, body_children):
        if not hasattr(self, "shell"):
            self.shell = etree.Element(self.doc.tag, attrib=dict(self.doc.attrib), nsmap=self.doc.nsmap)
            for child in self.doc:
                if child.tag != w("body"):
                    self.shell.append(copy.deepcopy(child))
        doc = copy.deepcopy(self.shell)
        body = etree.SubElement(doc, w("body"))
        for child in body_children:
            body.append(child)
        xml = etree.tostring(doc, xml_declaration=True, encoding="UTF-8", standalone=True)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for info, data in self.parts:
                z.writestr(info, xml if info.filename == "word/document.xml" else data)

class LongTable:
    def __init__(self, tbl):
        self.tbl = tbl
        self.rows = tbl.findall(w("tr"))
        self.heads = 0
        while self.heads < len(self.rows) and is_header(self.rows[self.heads]):
            self.heads += 1
        self.cuts = []

    # Rows start..end as a table of their own; one that starts later than the first row
    # begins with copies of the header rows. `mark` names a bookmark on its first row.
    def piece(self, start, end, mark=None):
        t = etree.Element(w("tbl"))
        for child in self.tbl:
            if child.tag in (w("tblPr"), w("tblGrid")):
                t.append(copy.deepcopy(child))
        if start > 0:
            for r in self.rows[:self.heads]:
                t.append(copy.deepcopy(r))
        for i, r in enumerate(self.rows[start:end]):
            r = copy.deepcopy(r)
            if i == 0 and mark:
                add_mark(r, mark)
            t.append(r)
        return t

    def pieces(self, marks):
        bounds = [0] + self.cuts + [len(self.rows)]
        out = []
        for k, (a, b) in enumerate(zip(bounds, bounds[1:])):
            if k:
                out.append(hidden_paragraph())
            out.append(self.piece(a, b, marks(k) if k else None))
        return out

# The marks' bookmark ids stay clear of the report's own.
MARK_ID = [2000000000]

def add_mark(row, name):
    tc = row.find(w("tc"))
    p = tc.find(w("p")) if tc is not None else None
    if p is None:
        return
    MARK_ID[0] += 1
    start = etree.Element(w("bookmarkStart"))
    start.set(w("id"), str(MARK_ID[0]))
    start.set(w("name"), name)
    end = etree.Element(w("bookmarkEnd"))
    end.set(w("id"), str(MARK_ID[0]))
    pr = p.find(w("pPr"))
    at = 1 if pr is not None else 0
    p.insert(at, start)
    p.insert(at + 1, end)

def hidden_paragraph():
    return etree.fromstring(
        '<w:p xmlns:w="%s"><w:pPr><w:spacing w:before="0" w:after="0" w:line="2" w:lineRule="exact"/>'
        '<w:rPr><w:vanish/><w:sz w:val="2"/><w:szCs w:val="2"/></w:rPr></w:pPr></w:p>' % WNS)

def shapeable(pkg):
    sect = pkg.body.find(w("sectPr"))
    if sect is None or sect.find(w("titlePg")) is not None:
        return []
    settings = pkg.part("word/settings.xml")
    if settings is not None and b"evenAndOddHeaders" in settings:
        return []
    styled = conditional_styles(pkg.part("word/styles.xml"))
    children = list(pkg.body)
    # Only tables of the last section: a window's pages must be that section's.
    last_break = -1
    for i, child in enumerate(children):
        if child.tag == w("p") and child.find(w("pPr") + "/" + w("sectPr")) is not None:
            last_break = i
    tables = []
    for i, child in enumerate(children):
        if i <= last_break or child.tag != w("tbl"):
            continue
        if any(c.tag not in (w("tblPr"), w("tblGrid"), w("tr")) for c in child):
            continue
        style = child.find(w("tblPr") + "/" + w("tblStyle"))
        if style is not None and style.get(w("val")) in styled:
            continue
        t = LongTable(child)
        # Without header rows a table that starts a page lays out otherwise than the same
        # rows continuing a table there: such a table is left whole.
        if t.heads and len(t.rows) - t.heads >= SHAPED_ROWS:
            tables.append((i, t))
    return tables

def page_tops(desktop, path, mark):
    """Rows (0-based, of the marked table) that begin a page, where a row begins it whole."""
    doc = load(desktop, path)
    if doc is None:
        return None
    try:
        anchor = doc.Bookmarks.getByName(mark).Anchor
        name = anchor.TextTable.Name
        first = row_of(anchor.Cell.CellName)
        vc = doc.CurrentController.ViewCursor
        tops = []
        for page in range(2, doc.CurrentController.PageCount + 1):
            vc.jumpToPage(page)
            vc.jumpToStartOfPage()
            table, cell = vc.TextTable, vc.Cell
            if table is None or table.Name != name or cell is None:
                continue
            top = row_of(cell.CellName)
            vc.jumpToPage(page - 1)
            vc.jumpToEndOfPage()
            before = vc.Cell
            if vc.TextTable is None or vc.TextTable.Name != name or before is None or row_of(before.CellName) >= top:
                continue
            tops.append(top - first)
        return tops
    finally:
        doc.close(True)

def row_of(cell_name):
    # "A37" and, in a table of merged cells, "A37.1.2": the row is the number after the letters.
    head = cell_name.split(".")[0]
    return int("".join(ch for ch in head if ch.isdigit()))

def lays_out_as_cut(doc, marks):
    # Each cut table must begin a page: a page starts in that table, at one of its header
    # copies or its first row.
    firsts = {}
    bookmarks = doc.Bookmarks
    for mark in marks:
        anchor = bookmarks.getByName(mark).Anchor
        firsts[anchor.TextTable.Name] = row_of(anchor.Cell.CellName)
    vc = doc.CurrentController.ViewCursor
    starts = {}
    for page in range(1, doc.CurrentController.PageCount + 1):
        vc.jumpToPage(page)
        vc.jumpToStartOfPage()
        if vc.TextTable is not None and vc.Cell is not None:
            starts.setdefault(vc.TextTable.Name, row_of(vc.Cell.CellName))
    for name, first in firsts.items():
        if name not in starts or starts[name] > first:
            return False
    return True

def shaped_copy(desktop, source, folder):
    """The cut copy of `source`, the marks of its cuts and the number of tables cut; None
    when no table needs cutting."""
    if etree is None:
        return None
    pkg = Package(source)
    tables = shapeable(pkg)
    if not tables:
        return None
    children = list(pkg.body)
    sect = pkg.body.find(w("sectPr"))
    window_path = os.path.join(folder, "window.docx")
    done = []  # the copy's body up to the table in hand, earlier tables already cut
    position = 0
    marks = []
    cut = 0
    for index, table in tables:
        done.extend(copy.deepcopy(c) for c in children[position:index])
        position = index + 1
        find_cuts(desktop, pkg, table, done, sect, window_path)
        if not table.cuts:
            done.append(copy.deepcopy(table.tbl))
            continue
        names = ["_DocMillCut%d" % (len(marks) + k) for k in range(len(table.cuts) + 1)]
        done.extend(table.pieces(lambda k: names[k]))
        marks.extend(names[1:])
        cut += 1
    if not marks:
        return None
    done.extend(copy.deepcopy(c) for c in children[position:])
    path = os.path.join(folder, "shaped.docx")
    pkg.write(path, done)
    return path, marks, cut

# The rows of `table` that begin a page as LibreOffice lays it out after `before`.
def find_cuts(desktop, pkg, table, before, sect, window_path):
    rows = len(table.rows)
    start, per_page, mark = 0, 40, "_DocMillWindow"
    while rows - start > per_page:
        end = min(rows, start + WINDOW_PAGES * per_page)
        if start:
            # A window that starts a page: the header rows LibreOffice repeats there, then the rows.
            body = [table.piece(start, end, mark)]
            first = start
        else:
            piece = table.piece(0, end)
            add_mark(piece.findall(w("tr"))[table.heads], mark)
            body = [copy.deepcopy(c) for c in before] + [piece]
            first = table.heads
        pkg.write(window_path, body + [etree.Element(w("p")), copy.deepcopy(sect)])
        tops = page_tops(desktop, window_path, mark) or []
        found = [r for r in (first + t for t in tops) if start < r < end and cuttable_at(table.rows[r])]
        if not found:
            return
        table.cuts.extend(found)
        if end == rows:
            return
        per_page = max(4, (found[-1] - start) // len(found))
        start = found[-1]

def load(desktop, path):
    return desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0,
                                        (prop("Hidden", True), prop("ReadOnly", True)))

def convert(desktop, source, target):
    doc = None
    cut = 0
    try:
        shaped = shaped_copy(desktop, source, os.path.dirname(target))
    except DisposedException:
        raise
    except Exception:
        # A report the cutting does not understand is converted as it is.
        shaped = None
    if shaped:
        doc = load(desktop, shaped[0])
        try:
            as_cut = doc is not None and lays_out_as_cut(doc, shaped[1])
        except DisposedException:
            raise
        except Exception:
            as_cut = False
        if doc is not None and not as_cut:
            doc.close(True)
            doc = None
        if doc is not None:
            cut = shaped[2]
    if doc is None:
        doc = load(desktop, source)
    if doc is None:
        if not answers(desktop):
            raise DisposedException("the office ended while it opened the document", None)
        say("fail", "the document could not be opened")
        return
    try:
        pages = Pages()
        doc.storeToURL(uno.systemPathToFileUrl(target),
                       (prop("FilterName", "writer_pdf_Export"), prop("StatusIndicator", pages)))
        say("ok", pages.total, cut)
    finally:
        doc.close(True)

# Whether the office still answers: one killed while it loads a document can make the load
# fail with any error (an illegal argument, an empty result), not only a disposed bridge.
def answers(desktop):
    try:
        desktop.getFrames()
        return True
    except Exception:
        return False

def main():
    try:
        desktop = connect(sys.argv[1])
    except Exception as e:
        say("dead", "no answer from LibreOffice:", e)
        return
    say("ready")
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 3 or fields[0] != "pdf":
            say("fail", "unknown request")
            continue
        try:
            convert(desktop, fields[1], fields[2])
        except DisposedException as e:
            say("dead", "LibreOffice stopped:", e.Message or type(e).__name__)
            return
        except Exception as e:
            message = getattr(e, "Message", "") or str(e) or type(e).__name__
            if "disposed" in message.lower() or "Binary URP bridge" in message or not answers(desktop):
                say("dead", "LibreOffice stopped:", message)
                return
            say("fail", message)
    # Input ends when the program that started us has gone, whichever way it went: the
    # office must not outlive it.
    try:
        desktop.terminate()
    except Exception:
        pass

PARENT = os.getppid()
try:
    main()
finally:
    # However the bridge ends (its input closed, or its output broken because the program
    # that started it was killed in the middle of a document), the office serves no one any
    # more: it goes with its process group, which it shares with the bridge. When the program
    # that started both is gone, nothing else clears their working folder (HOME): the bridge
    # leaves the group first, so that it outlives the office long enough to remove it.
    group = os.getpgrp()
    orphaned = os.getppid() != PARENT
    if orphaned:
        os.setpgid(0, 0)
    os.killpg(group, signal.SIGKILL)
    home = os.environ.get("HOME", "")
    if orphaned and os.path.basename(home).startswith("docmill-office-"):
        time.sleep(0.2)
        shutil.rmtree(home, ignore_errors=True)
)py";

// Returns the interpreter to run kUnoBridgeScript with, or an empty path when the interpreter or
// LibreOffice's Python module is missing, so callers must test for empty. It looks at files only
// and starts no Python. That matters because the script imports uno in its first lines: without
// the module it would end before it could answer "ready" or "dead", and the cause would show only
// in the bridge's log. The files are looked at again on each call, so a package installed while
// the program runs is noticed by the next one.
fs::path UnoPython() {
  // Debian's python3-uno installs the bridge for the system's python3 only; a python3 first
  // on PATH (a virtual environment, pyenv) would not find it.
  static const fs::path kPython = "/usr/bin/python3";
  // Either place is enough, and the order does not affect the result, since the same interpreter
  // is returned for both. The script's other outside module, lxml, is not looked for here because
  // the script can do without it: it then leaves long tables uncut and converts the document as it
  // is.
  static const char* const kUnoModules[] = {"/usr/lib/python3/dist-packages/uno.py",
                                            "/usr/lib/libreoffice/program/uno.py"};
  // Tests that this process may execute the file, not just that it exists. Without an interpreter
  // the module's place does not matter, so the search ends here.
  if (access(kPython.c_str(), X_OK) != 0) return {};
  for (const char* module : kUnoModules) {
    struct stat st {};
    // stat follows symbolic links, so a link to the module counts, while a dangling link or a
    // folder of that name does not. A failed stat just moves on to the next place.
    if (stat(module, &st) == 0 && S_ISREG(st.st_mode)) return kPython;
  }
  // Reached when the interpreter is there but neither place holds the module.
  return {};
}

}  // namespace docmill::dochost
