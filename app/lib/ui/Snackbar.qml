import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Morvell

// A short message at the bottom of the window with one action; it goes by itself after a while.
Popup {
    id: snackbar

    property string message
    property string actionText
    property string actionDescription: actionText
    // The names tests and screen readers find the two parts by.
    property string messageName
    property string actionName
    property int timeout: 5000

    signal actionTriggered()

    function showMessage(text: string) {
        message = text;
        open();
        hideTimer.restart();
    }

    parent: Overlay.overlay
    // A dark strip in both themes, so its button takes the dark theme's colours.
    Material.theme: Material.Dark
    font.capitalization: Font.MixedCase
    modal: false
    focus: false
    closePolicy: Popup.CloseOnEscape
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 96 : 0
    width: parent ? Math.min(parent.width - 32, 560) : 0
    padding: 4
    leftPadding: 16

    background: Rectangle {
        radius: 8
        color: Theme.dark ? Theme.surfaceContainerHighest : "#313034"
    }

    Timer {
        id: hideTimer
        interval: snackbar.timeout
        onTriggered: snackbar.close()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 8
        Label {
            objectName: snackbar.messageName
            text: snackbar.message
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: Theme.dark ? Theme.onSurface : "#f4eff4"
            Layout.fillWidth: true
        }
        Button {
            objectName: snackbar.actionName
            text: snackbar.actionText
            flat: true
            Accessible.name: snackbar.actionDescription
            onClicked: {
                snackbar.close();
                snackbar.actionTriggered();
            }
        }
    }
}
