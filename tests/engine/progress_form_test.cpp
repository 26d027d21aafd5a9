// The Qt progress window: its settings, centring over its owner form, and freeing on close.
#include <QApplication>
#include <QMainWindow>
#include <QProgressBar>
#include <QTest>

#include "docmill/engine/qt/form_host.h"
#include "docmill/engine/qt/progress_form.h"
#include "test_support.h"

namespace docmill {
namespace {

// Checks the life of the progress window against real Qt widgets. An owner form puts its own main
// window on screen, the progress form is created with that owner, and range and position calls
// drive its bar. The tests then free the form by Close, by the window's close box or through its
// owner. A QPointer shows when the widget has really gone, and the global ProgressForm is set by
// hand because no build runs here.
class TOwnerForm : public TComponent, public IFormHost {
 public:
  TOwnerForm() {
    fWindow.setGeometry(200, 150, 800, 600);
    fWindow.show();
  }
  QWidget* FormWidget() override { return &fWindow; }
  QMainWindow fWindow;
};

TEST(ProgressForm, Settings) {
  TOwnerForm owner;
  auto* form = new TProgressForm(&owner);  // owned by `owner`
  QWidget* w = form->Form();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Операция выполняется, ждите... "));
  EXPECT_EQ(w->size(), QSize(363, 50));
  Qt::WindowFlags flags = w->windowFlags();
  // Qt::Tool shares bits with other window types, so the type is masked out and compared whole
  // instead of being tested as one flag.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w->font().family(), "Tahoma");
  EXPECT_EQ(w->font().pixelSize(), 13);
  EXPECT_FALSE(w->isVisible());
  QProgressBar* bar = form->ProgressBar1();
  EXPECT_EQ(bar->objectName(), "ProgressBar1");
  EXPECT_EQ(bar->geometry(), QRect(16, 16, 329, 17));

  form->SetRange(0, 60);
  form->SetPosition(0);
  form->Show();
  EXPECT_TRUE(w->isVisible());
  QPoint centre = w->frameGeometry().center();
  QPoint ownerCentre = owner.fWindow.frameGeometry().center();
  EXPECT_LE((centre - ownerCentre).manhattanLength(), 4) << "centred over its owner";
  form->StepProgress(50);
  EXPECT_EQ(bar->value(), 50);
  // Steps add to the position: 50 + 50 gives 100, which the form keeps, while the bar ends at its
  // maximum of 60.
  form->StepProgress(50);
  EXPECT_EQ(form->Position(), 100);
  EXPECT_EQ(bar->value(), 60) << "past the maximum the bar stays full";

  ProgressForm = form;
  QPointer<QWidget> watch = w;
  // Close frees the window before it returns, so form must not be used after this line.
  form->Close();
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(ProgressForm, nullptr);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(ProgressForm, TheCloseBoxFreesTheWindowAfterTheEvent) {
  TOwnerForm owner;
  auto* form = new TProgressForm(&owner);
  form->SetRange(0, 10);
  form->Show();
  ProgressForm = form;
  QPointer<QWidget> watch = form->Form();
  form->Form()->close();
  EXPECT_EQ(ProgressForm, nullptr) << "the engine stops using a closed window at once";
  // The widget is still handling its own close event when close() is called, so its deletion waits
  // for the event loop, which qWait runs.
  QTest::qWait(20);
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(ProgressForm, WithoutAFormOwnerAndFreedWithItsOwner) {
  // A plain TComponent is no IFormHost, so the form has no owner window to centre over and must
  // still show.
  auto owner = std::make_unique<TComponent>();
  auto* form = new TProgressForm(owner.get());
  form->SetRange(0, 10);
  form->Show();
  EXPECT_TRUE(form->Form()->isVisible());
  QPointer<QWidget> watch = form->Form();
  owner.reset();
  EXPECT_TRUE(watch.isNull());
}

}  // namespace
}  // namespace docmill

int main(int argc, char** argv) {
  // The application object must exist before the first widget. It also takes Qt's own options out
  // of argv before GoogleTest reads the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
