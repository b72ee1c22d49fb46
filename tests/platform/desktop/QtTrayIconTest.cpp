/*
 * Sets a look on QtTrayIcon and checks that its tooltip reads as the plain title, with the details
 * on a second line if there are any. Text that resembles markup must appear literally.
 */
#include <gtest/gtest.h>

#include <QSystemTrayIcon>
#include <QTextDocument>

#include "platform/desktop/QtTrayIcon.h"

TEST(QtTrayIcon, TheTooltipReadsAsWrittenWhateverTheWatchedFolderIsNamed) {
    // The title holds the watched folder's own name: one that looks like
    // markup is shown as written, as is any other tooltip.
    const struct {
        const char* title;
        const char* details;
    } cases[] = {
        {"Quorvik Buddy \u2014 watching <b>Flights</b>", "12 converted, last at 14:02"},
        {"Quorvik Buddy \u2014 watching Flight Records", "3 converted & 1 <i>failed</i>"},
        {"Quorvik Buddy \u2014 watching Flight Records", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        QtTrayIcon icon;
        const QString details = QString::fromUtf8(testCase.details);
        icon.setLook({QStringLiteral("com.wendral.quorvikbuddy-idle-symbolic"),
                      QStringLiteral(":/QuorvikBuddyStatus0.png"), QString::fromUtf8(testCase.title),
                      details.isEmpty() ? QStringList{} : QStringList{details}, false});
        // The tooltip is read from the QSystemTrayIcon found among the children of the QtTrayIcon.
        const auto* shown = icon.findChild<QSystemTrayIcon*>();
        ASSERT_TRUE(shown);
        const QString expected = details.isEmpty() ? QString::fromUtf8(testCase.title)
                                                   : QString::fromUtf8(testCase.title) + u'\n' + details;
        // Qt draws a tooltip as rich text when it looks like markup. In that case the escaped form
        // is rendered to plain text first, so that the comparison is with what a user reads.
        if (Qt::mightBeRichText(shown->toolTip())) {
            QTextDocument document;
            document.setHtml(shown->toolTip());
            EXPECT_EQ(document.toPlainText(), expected);
        } else {
            EXPECT_EQ(shown->toolTip(), expected);
        }
    }
}
