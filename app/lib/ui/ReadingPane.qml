import QtQuick
import QtQuick.Controls
import Morvell

// The e-mail chosen in the list, beside it on a wide window. Escape gives the keyboard back to
// the list.
Rectangle {
    id: pane

    property MailLists lists
    property string emailId

    signal leave()

    color: Theme.surface
    Accessible.role: Accessible.Pane
    Accessible.name: "Reading pane"

    Empty {
        objectName: "paneEmpty"
        anchors.fill: parent
        visible: pane.emailId === ""
        icon: "mail"
        title: "No e-mail selected"
        hint: "Choose an e-mail in the list to read it here."
    }

    Flickable {
        id: flick
        objectName: "readingPane"
        anchors.fill: parent
        visible: pane.emailId !== ""
        contentHeight: content.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: true
        ScrollBar.vertical: ScrollBar {}
        Keys.onEscapePressed: pane.leave()
        Keys.onUpPressed: flick.flick(0, 800)
        Keys.onDownPressed: flick.flick(0, -800)

        EmailView {
            id: content
            x: 24
            y: 24
            width: flick.width - 48
            lists: pane.lists
            emailId: pane.emailId
        }
        // Another e-mail starts at its top.
        Connections {
            target: pane
            function onEmailIdChanged() {
                flick.contentY = 0;
            }
        }
    }
}
