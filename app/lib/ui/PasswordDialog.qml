import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// A new app password for the IMAP account whose password the server refused.
Dialog {
    id: dialog

    required property AccountSession session

    function submit() {
        if (passwordInput.text === "")
            return;
        dialog.session.reenterPassword(passwordInput.text);
        passwordInput.text = "";
        dialog.close();
    }

    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, (parent ? parent.width : 420) - 32)
    title: "Enter the app password again"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: passwordInput.forceActiveFocus()
    onClosed: passwordInput.text = ""

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Label {
            text: dialog.session.accountEmail
            textFormat: Text.PlainText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        OutlinedField {
            id: passwordInput
            objectName: "reenterPasswordField"
            label: "app password"
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            Layout.fillWidth: true
            onAccepted: dialog.submit()
        }
    }

    footer: DialogButtonBox {
        Button {
            text: "Cancel"
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "reenterPasswordConnect"
            text: "Connect"
            highlighted: true
            enabled: passwordInput.text !== ""
            onClicked: dialog.submit()
        }
    }
}
