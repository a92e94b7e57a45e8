#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "core/helpers/dialog_hooks.h"
#include "core/helpers/qt/bitmaps.h"
#include "core/helpers/qt/dialogs.h"
#include "platform/testing/next_modal.h"
#include "platform/testing/tempdir.h"

using namespace varkon::core;

namespace {

QImage filled(int w, int h, QRgb c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

uint32_t grey(int v) { return static_cast<uint32_t>(v) * 65793u; }

// Runs fn on the modal dialog that opens next (the code under test may run the event loop
// before its dialog shows).
void onNextDialog(std::function<void(QWidget*)> fn) { varkon::testing::OnNextModal(std::move(fn)); }

}  // namespace

TEST(HelpersBitmap, BlockColourWeightsAndClips) {
    const QImage g = filled(10, 10, qRgb(100, 100, 100));
    struct C {
        int x, y, bh, bw;
        uint32_t colour;
    };
    const C cases[] = {
        {0, 0, 0, 0, grey(140)},  // one pixel, brightened by 1.4
        {0, 0, 4, 4, grey(85)},   // 25 pixels over 16 + 25: 100 * 1.4 * 25 / 41
        {8, 8, 4, 4, grey(28)},   // clipped to rows and columns 8..9: 4 pixels over 16 + 4
        {0, 0, 9, 9, grey(77)},   // 100 pixels (edges inclusive) over 81 + 100
    };
    for (const C& c : cases) EXPECT_EQ(AverageBlockColor(g, c.x, c.y, c.bh, c.bw), c.colour) << c.x << "," << c.bh;
    EXPECT_EQ(AverageBlockColor(filled(4, 4, qRgb(200, 0, 50)), 1, 1, 0, 0), 255u * 65536u + 0u * 256u + 70u);
}

TEST(HelpersBitmap, ResampleShrinksAndEnlarges) {
    QImage img = filled(200, 100, qRgb(100, 100, 100));
    // A marker block in the top-left corner reaches only the first thumbnail pixel.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) img.setPixel(x, y, qRgb(0, 0, 0));
    ASSERT_TRUE(ResampleBitmap(img, 50, 25));
    ASSERT_EQ(img.size(), QSize(50, 25));
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
    EXPECT_EQ(qRed(img.pixel(10, 10)), 85);
    EXPECT_EQ(qRed(img.pixel(0, 0)), 31);  // 9 of the 25 pixels are grey: 900 * 1.4 / 41
    EXPECT_EQ(qRed(img.pixel(1, 1)), 85);
    QImage small = filled(10, 10, qRgb(100, 200, 20));
    ASSERT_TRUE(ResampleBitmap(small, 20, 20));
    EXPECT_EQ(small.pixel(7, 13), qRgb(140, 255, 28));
}

TEST(HelpersBitmap, JpegFilesInAndOut) {
    varkon::testing::TempDir t("jpg");
    const std::string f = (t / "p.jpg").string();
    ASSERT_TRUE(SaveBitmapAsJpeg(filled(16, 8, qRgb(0, 128, 255)), f));
    QImage back;
    ASSERT_TRUE(LoadJpegToBitmap(f, back));
    EXPECT_EQ(back.size(), QSize(16, 8));
    EXPECT_NEAR(qBlue(back.pixel(3, 3)), 255, 4);
    QImage keep = filled(2, 2, qRgb(1, 2, 3));
    EXPECT_FALSE(LoadJpegToBitmap((t / "none.jpg").string(), keep));
    EXPECT_EQ(keep.size(), QSize(2, 2));
}

TEST(HelpersDialogs, PasswordQueryThroughTheHook) {
    InstallQtDialogHooks();
    std::string value = "old";
    onNextDialog([](QWidget* w) {
        EXPECT_EQ(w->objectName(), "PasswordQuery");
        EXPECT_EQ(w->windowTitle(), "Settings");
        auto* edit = w->findChild<QLineEdit*>("Edit");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit->maxLength(), 255);
        EXPECT_EQ(edit->selectedText(), "old");  // typing replaces the value
        QTest::keyClicks(edit, "s3cr");
        edit->insert(QString::fromUtf8("\xC3\xA9t"));  // what the keyboard cannot type in a test
        QTest::mouseClick(w->findChild<QPushButton*>("OK"), Qt::LeftButton);
    });
    EXPECT_TRUE(PasswordQuery("Settings", "Enter the settings password", value));
    EXPECT_EQ(value, "s3cr\xE9t");  // 8-bit text

    onNextDialog([](QWidget* w) {
        QTest::keyClicks(w->findChild<QLineEdit*>("Edit"), "typed");
        QTest::mouseClick(w->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
    });
    EXPECT_FALSE(PasswordQuery("Settings", "Prompt", value));
    EXPECT_EQ(value, "s3cr\xE9t");

    // Layout in dialog units: 180 units wide, the buttons side by side below the edit.
    PasswordQueryDialog d("C", "A prompt that is long enough to wrap onto a second line of the dialog", "");
    const QSize unit = GetAverageCharSize(d.font());
    EXPECT_EQ(d.width(), 180 * unit.width() / 4);
    auto* ok = d.findChild<QPushButton*>("OK");
    auto* cancel = d.findChild<QPushButton*>("Cancel");
    EXPECT_EQ(ok->y(), cancel->y());
    EXPECT_GT(ok->y(), d.edit()->geometry().bottom());
    EXPECT_TRUE(ok->isDefault());
}

TEST(HelpersDialogs, PasswordDialogLooksAsLaidOut) {
    PasswordQueryDialog d("Settings", "Password:", "hunter2");
    d.show();
    QApplication::processEvents();
    const QImage shot = d.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    auto darkIn = [&](const QRect& r) {
        int dark = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 100) ++dark;
        return dark;
    };
    auto* prompt = d.findChild<QWidget*>("Prompt");
    auto* ok = d.findChild<QPushButton*>("OK");
    // The prompt's text and the OK button's caption are drawn where the layout put them.
    EXPECT_GT(darkIn(prompt->geometry()), 5);
    EXPECT_GT(darkIn(ok->geometry().adjusted(4, 4, -4, -4)), 5);
    // The edit shows mask characters, not the password: its pixels differ from a plain edit
    // that shows the text.
    QLineEdit plain;
    plain.resize(d.edit()->size());
    plain.setText("hunter2");
    d.edit()->deselect();
    d.edit()->clearFocus();
    d.edit()->setCursorPosition(0);
    plain.setCursorPosition(0);
    const QImage plainShot = plain.grab().toImage();
    const QImage masked = d.edit()->grab().toImage();
    EXPECT_NE(plainShot.convertToFormat(QImage::Format_RGB32), masked.convertToFormat(QImage::Format_RGB32));
    // Nothing is drawn below the buttons but the dialog's margin.
    EXPECT_EQ(darkIn(QRect(0, ok->geometry().bottom() + 3, shot.width(), shot.height() - ok->geometry().bottom() - 3)), 0);
}

TEST(HelpersDialogs, InformationAndWithoutHooks) {
    InstallQtDialogHooks();
    QString shown;
    onNextDialog([&shown](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown = box->windowTitle() + "|" + box->text();
        EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
        box->accept();
    });
    ShowInformation("Study deleted");
    EXPECT_EQ(shown, "Information|Study deleted");
    // Library code without a GUI: nothing is shown and nothing is asked.
    SetInformationHook(nullptr);
    SetPasswordHook(nullptr);
    ShowInformation("nobody sees this");
    std::string v = "same";
    EXPECT_FALSE(PasswordQuery("a", "b", v));
    EXPECT_EQ(v, "same");
    EXPECT_GT(GetScreenColorDepth(), 0);
    QWidget w;
    w.showMinimized();
    ForceForegroundWindow(&w);
    EXPECT_FALSE(w.isMinimized());
}
