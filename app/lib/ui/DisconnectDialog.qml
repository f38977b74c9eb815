import QtQuick
import QtQuick.Controls
import Morvell

// Asks before the account and its local data are cleared.
AppDialog {
    id: dialog

    signal confirmed()

    title: "Disconnect?"

    Label {
        objectName: "disconnectMessage"
        text: "This clears locally-stored emails and tasks."
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "cancelDisconnect"
            text: "Cancel"
            flat: true
            onClicked: dialog.close()
        }
        FilledButton {
            objectName: "confirmDisconnect"
            text: "Disconnect"
            onClicked: {
                dialog.close();
                dialog.confirmed();
            }
        }
    }
}
