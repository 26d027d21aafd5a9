#include "conversion/uno_bridge.h"

#include <sys/stat.h>
#include <unistd.h>

namespace docmill::dochost {

namespace fs = std::filesystem;

// The bridge reads one request a line from its input and answers on its output; it never
// opens a file it was not named. Requests: "pdf\tINPUT\tOUTPUT". Answers: "ready" once the
// office answers, "pages DONE TOTAL" while the export reports them, then "ok PAGES" or
// "fail CAUSE" for the document, or "dead CAUSE" before it exits when the office is gone.
// Python's own errors go to its standard error, which the worker keeps in a log.
const char* const kUnoBridgeScript = R"py(
import sys, time
import uno, unohelper
from com.sun.star.beans import PropertyValue
from com.sun.star.task import XStatusIndicator
from com.sun.star.lang import DisposedException
from com.sun.star.connection import NoConnectException

def say(*words):
    sys.stdout.write(" ".join(str(w) for w in words).replace("\n", " ") + "\n")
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

def convert(desktop, source, target):
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), "_blank", 0,
                                       (prop("Hidden", True), prop("ReadOnly", True)))
    if doc is None:
        say("fail", "the document could not be opened")
        return
    try:
        pages = Pages()
        doc.storeToURL(uno.systemPathToFileUrl(target),
                       (prop("FilterName", "writer_pdf_Export"), prop("StatusIndicator", pages)))
        say("ok", pages.total)
    finally:
        doc.close(True)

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
            if "disposed" in message.lower() or "Binary URP bridge" in message:
                say("dead", "LibreOffice stopped:", message)
                return
            say("fail", message)
    # Input ends when the program that started us has gone, whichever way it went: the
    # office must not outlive it.
    try:
        desktop.terminate()
    except Exception:
        pass

main()
)py";

fs::path UnoPython() {
  // Debian's python3-uno installs the bridge for the system's python3 only; a python3 first
  // on PATH (a virtual environment, pyenv) would not find it.
  static const fs::path kPython = "/usr/bin/python3";
  static const char* const kUnoModules[] = {"/usr/lib/python3/dist-packages/uno.py",
                                            "/usr/lib/libreoffice/program/uno.py"};
  if (access(kPython.c_str(), X_OK) != 0) return {};
  for (const char* module : kUnoModules) {
    struct stat st {};
    if (stat(module, &st) == 0 && S_ISREG(st.st_mode)) return kPython;
  }
  return {};
}

}  // namespace docmill::dochost
