#include "docmill/engine/qt/progress_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "docmill/engine/qt/form_host.h"

namespace docmill {

namespace {
constexpr auto kPaintInterval = std::chrono::milliseconds(40);
}

class TProgressForm::TFormWidget final : public QWidget {
 public:
  TFormWidget(TProgressForm* aForm, QWidget* parent, Qt::WindowFlags flags)
      : QWidget(parent, flags), fOwnerForm(aForm) {}
  void Detach() { fOwnerForm = nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (fOwnerForm) {
      TCloseAction action = TCloseAction::caHide;
      fOwnerForm->FormClose(fOwnerForm, action);
      if (action == TCloseAction::caFree) fOwnerForm->ClosedByUser();
    }
    event->accept();
  }

 private:
  TProgressForm* fOwnerForm;
};

TProgressForm::TProgressForm(TComponent* AOwner) : TProgressWindow(AOwner) {
  QWidget* ownerWidget = nullptr;
  if (auto* host = dynamic_cast<IFormHost*>(AOwner)) ownerWidget = host->FormWidget();
  Qt::WindowFlags flags =
      Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  auto* form = new TFormWidget(this, ownerWidget, flags);
  form->setObjectName("ProgressForm");
  form->setWindowTitle(QString::fromUtf8("Операция выполняется, ждите... "));
  form->setFixedSize(363, 50);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  form->setFont(font);
  QPalette palette = form->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  form->setPalette(palette);
  form->setAutoFillBackground(true);
  fProgressBar1 = new QProgressBar(form);
  fProgressBar1->setObjectName("ProgressBar1");
  fProgressBar1->setGeometry(16, 16, 329, 17);
  fProgressBar1->setTextVisible(false);
  fForm = form;
}

TProgressForm::~TProgressForm() {
  if (fForm) {
    static_cast<TFormWidget*>(fForm.data())->Detach();
    delete fForm.data();
  }
}

void TProgressForm::SetRange(int32_t aMin, int32_t aMax) { fProgressBar1->setRange(aMin, aMax); }
int32_t TProgressForm::Min() const { return fProgressBar1->minimum(); }
int32_t TProgressForm::Max() const { return fProgressBar1->maximum(); }

// QProgressBar ignores values outside its range; the position is kept as given and shown
// clamped, so that steps past the maximum read back as stepped and show a full bar.
int32_t TProgressForm::Position() const { return fProgressBar1->property("docmillPosition").toInt(); }

void TProgressForm::SetPosition(int32_t aPosition) {
  fProgressBar1->setProperty("docmillPosition", aPosition);
  fProgressBar1->setValue(std::clamp(aPosition, Min(), Max()));
  Paint(aPosition >= Max());
}

void TProgressForm::Show() {
  if (!fForm) return;
  QWidget* ownerWidget = fForm->parentWidget();
  QRect area = ownerWidget ? ownerWidget->frameGeometry() : fForm->screen()->availableGeometry();
  QSize size = fForm->frameGeometry().size().expandedTo(fForm->size());
  fForm->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  fForm->show();
  fForm->raise();
  Paint(true);
}

void TProgressForm::Paint(bool force) {
  if (!fForm || !fForm->isVisible()) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && now - fLastPaint < kPaintInterval) return;
  fLastPaint = now;
  // Window-system events (mapping, exposure) must be handled for the pixels to reach the
  // screen; input stays queued, as the build must not react to clicks while it runs.
  fPainting = true;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (fForm) fForm->repaint();
  fPainting = false;
}

void TProgressForm::Hide() {
  if (fForm) fForm->hide();
}

void TProgressForm::FormClose(TObject* /*Sender*/, TCloseAction& Action) { Action = TCloseAction::caFree; }

void TProgressForm::ClosedByUser() {
  if (ProgressForm == this) ProgressForm = nullptr;
  // Freed once the close event has been handled, as the window cannot delete itself inside
  // its own event handler.
  ScheduleFree();
}

void TProgressForm::ScheduleFree() {
  QPointer<QWidget> form = fForm;
  TProgressForm* self = this;
  QTimer::singleShot(0, qApp, [form, self] {
    if (!form) return;  // already freed, with its owner or by the engine
    // A close request can arrive while the window paints itself; it is freed after that.
    if (self->fPainting) self->ScheduleFree();
    else delete self;
  });
}

void InstallProgressForm() {
  SetProgressWindowFactory([](TComponent* aOwner) -> TProgressWindow* { return new TProgressForm(aOwner); });
}

}  // namespace docmill
