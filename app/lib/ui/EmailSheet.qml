import QtQuick
import QtQuick.Layouts
import Morvell

// One e-mail in a bottom sheet, as it was when the sheet opened.
Sheet {
    id: sheet

    property MailLists lists

    function show(emailId: string) {
        content.emailId = emailId;
        open();
    }

    startFraction: 0.7
    maxFraction: 0.95

    EmailView {
        id: content
        lists: sheet.lists
        Layout.fillWidth: true
    }
}
