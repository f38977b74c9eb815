import QtQuick
import QtQuick.Controls

// Asks before the account and its local data are cleared.
Dialog {
    id: dialog

    signal confirmed()

    modal: true
    anchors.centerIn: Overlay.overlay
    title: "Disconnect?"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Label {
        text: "This clears locally-stored emails and tasks."
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cancelDisconnect"
            text: "Cancel"
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "confirmDisconnect"
            text: "Disconnect"
            highlighted: true
            onClicked: {
                dialog.close();
                dialog.confirmed();
            }
        }
    }
}
