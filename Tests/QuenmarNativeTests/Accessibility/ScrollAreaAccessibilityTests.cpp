// A scroll area as assistive tools read it while its scroll bar shows and hides: a tool that
// counted the children while the bar showed and asks for the last of them after it hid gets none.
// With Qt 6.4's own interface that call read past the end of its list of children.
#include "QuenmarNative/App/ScrollAreaAccessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class NotesArea : public QScrollArea
{
    Q_OBJECT
};

TEST(ScrollAreaAccessibility, AChildAskedForAfterTheScrollBarHidIsNone)
{
    const std::function<std::unique_ptr<QScrollArea>()> makes[] = {
        [] { return std::make_unique<QScrollArea>(); },
        [] { return std::make_unique<NotesArea>(); },
    };
    for (const auto &make : makes) {
        std::unique_ptr<QScrollArea> area = make();
        SCOPED_TRACE(area->metaObject()->className());
        auto *content = new QWidget;
        content->resize(150, 2000);
        area->setWidget(content);
        area->resize(200, 200);
        area->show();
        QApplication::processEvents();
        ASSERT_TRUE(area->verticalScrollBar()->isVisible());

        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(area.get());
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Client);
        const int shown = iface->childCount();
        ASSERT_GE(shown, 2);
        ASSERT_NE(iface->child(0), nullptr);
        EXPECT_EQ(iface->child(0)->object(), area->viewport());
        QAccessibleInterface *bar = iface->child(shown - 1);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->object(), area->verticalScrollBar()->parentWidget());
        EXPECT_EQ(iface->indexOfChild(bar), shown - 1);

        // The content fits: the bar hides.
        content->resize(150, 50);
        QApplication::processEvents();
        ASSERT_FALSE(area->verticalScrollBar()->isVisible());
        EXPECT_EQ(iface->childCount(), shown - 1);
        for (int stale : {shown - 1, shown, shown + 64, -1})
            EXPECT_EQ(iface->child(stale), nullptr) << stale;
        EXPECT_EQ(iface->indexOfChild(bar), -1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    // As the program does, once the application has installed Qt's own.
    quenmar::installScrollAreaAccessibility();
    return RUN_ALL_TESTS();
}

#include "ScrollAreaAccessibilityTests.moc"
