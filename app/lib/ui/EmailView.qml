import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// One e-mail, as it was when it was chosen: header, a way to it in the webmail, then the HTML
// body in its safe form or the plain text (also for a page too large to lay out quickly). The
// bottom sheet and the reading pane show it.
ColumnLayout {
    id: view

    property MailLists lists
    property alias emailId: details.emailId
    readonly property bool found: details.found

    spacing: 8

    EmailDetails {
        id: details
        lists: view.lists
    }

    Label {
        objectName: "sheetSubject"
        text: details.subject
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 22
        font.bold: true
        Layout.fillWidth: true
    }
    Label {
        objectName: "sheetSender"
        text: details.sender
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.outline
        Layout.fillWidth: true
    }
    Label {
        objectName: "sheetDate"
        text: details.longDate
        font.pixelSize: 12
        color: Theme.onSurfaceVariant
        Layout.fillWidth: true
    }
    // The same e-mail in the browser, where replying and the rest of the mail program are.
    Button {
        objectName: "openWebmail"
        visible: details.webmailName !== ""
        text: "Open in " + details.webmailName
        flat: true
        icon.source: ""
        Accessible.description: "Opens this e-mail in " + details.webmailName + " in the browser"
        onClicked: details.openInWebmail()
        Layout.leftMargin: -8
    }
    Rectangle {
        implicitHeight: 1
        color: Theme.outlineVariant
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
    }
    // HTML keeps the colours its sender chose for a light page, so it sits on a light panel in
    // both themes instead of on the dark sheet.
    Rectangle {
        objectName: "htmlPaper"
        visible: details.hasHtml
        color: Theme.paper
        radius: 12
        implicitHeight: htmlBody.implicitHeight + 24
        Layout.fillWidth: true
        // Read-only but selectable, so a code or an address can be copied out. The links keep
        // the colour the cleaned page gives them.
        TextEdit {
            id: htmlBody
            objectName: "htmlBody"
            x: 12
            y: 12
            width: parent.width - 24
            text: details.hasHtml ? details.html : ""
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            persistentSelection: true
            color: Theme.onPaper
            selectionColor: Theme.paperLink
            selectedTextColor: Theme.paper
            font.pixelSize: 14
            // A web or mail link opens in the desktop's browser or mail program; any other (a
            // local file, an anchor, a script) does nothing.
            onLinkActivated: link => details.openLink(link)

            HoverHandler {
                cursorShape: htmlBody.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
            }
        }
    }
    Label {
        objectName: "htmlTooLarge"
        visible: details.htmlTooLarge
        text: "This e-mail is too large to show formatted; its text is shown instead."
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Theme.onSurfaceVariant
        Layout.fillWidth: true
    }
    TextEdit {
        objectName: "plainBody"
        visible: !details.hasHtml
        text: details.body
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        color: Theme.onSurface
        selectionColor: Theme.primary
        selectedTextColor: Theme.onPrimary
        font.pixelSize: 14
        Layout.fillWidth: true

        HoverHandler {
            cursorShape: Qt.IBeamCursor
        }
    }
}
