import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// Server choice, address and app password, and the connect button.
ColumnLayout {
    id: form

    property string provider: "gmail"
    property alias email: emailInput.text
    property alias password: passwordInput.text
    property bool busy: false
    // What keeps the form from connecting, shown under the button; empty when nothing does.
    property string problem
    // The field the problem is about: "email", "password" or empty.
    property string problemField

    function clearProblem() {
        problem = "";
        problemField = "";
    }

    signal providerChosen(string provider)
    signal connectRequested()

    spacing: 10

    // One half of the server choice.
    component Segment: AbstractButton {
        id: segment
        property bool first: false
        property bool selected: false
        implicitHeight: 40
        checkable: true
        checked: selected
        Accessible.role: Accessible.RadioButton
        Accessible.name: text
        Accessible.checked: selected
        focusPolicy: Qt.TabFocus
        FocusRing {
            shown: segment.visualFocus
            radius: 22
        }
        background: Rectangle {
            color: segment.selected ? Theme.secondaryContainer : "transparent"
            border.width: 1
            border.color: Theme.outline
            radius: 20
            // Square the inner edge so the two segments read as one control.
            Rectangle {
                width: parent.radius
                height: parent.height
                x: segment.first ? parent.width - width : 0
                color: segment.selected ? Theme.secondaryContainer : "transparent"
                Rectangle { width: parent.width; height: 1; color: Theme.outline }
                Rectangle { width: parent.width; height: 1; y: parent.height - 1; color: Theme.outline }
                Rectangle {
                    width: 1
                    height: parent.height
                    x: segment.first ? parent.width - 1 : 0
                    color: Theme.outline
                }
            }
        }
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    visible: segment.selected
                    name: "task_alt"
                    size: 18
                    color: Theme.onSecondaryContainer
                    anchors.verticalCenter: parent.verticalCenter
                }
                Label {
                    text: segment.text
                    font.weight: Font.Medium
                    color: segment.selected ? Theme.onSecondaryContainer : Theme.onSurface
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    RowLayout {
        objectName: "serverChoice"
        spacing: 0
        Layout.fillWidth: true
        Segment {
            objectName: "segment_gmail"
            text: "Gmail"
            first: true
            selected: form.provider === "gmail"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            onClicked: form.providerChosen("gmail")
        }
        Segment {
            objectName: "segment_zoho"
            text: "Zoho"
            selected: form.provider === "zoho"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            onClicked: form.providerChosen("zoho")
        }
    }

    OutlinedField {
        id: emailInput
        objectName: "emailField"
        label: "email address"
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        invalid: form.problemField === "email"
        Layout.fillWidth: true
        onAccepted: passwordInput.forceActiveFocus()
        onTextChanged: form.clearProblem()
    }

    ColumnLayout {
        spacing: 4
        Layout.fillWidth: true
        OutlinedField {
            id: passwordInput
            objectName: "passwordField"
            label: "app password"
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            invalid: form.problemField === "password"
            Layout.fillWidth: true
            onAccepted: form.connectRequested()
            onTextChanged: form.clearProblem()
        }
        Label {
            text: "IMAP app-password, not your login password"
            font.pixelSize: 12
            color: Theme.onSurfaceVariant
            leftPadding: 12
        }
    }

    Button {
        id: connectButton
        objectName: "imapConnectButton"
        text: "Connect via IMAP"
        enabled: !form.busy
        Layout.fillWidth: true
        implicitHeight: 44
        focusPolicy: Qt.TabFocus
        onClicked: form.connectRequested()
        FocusRing {
            shown: connectButton.visualFocus
            radius: 24
        }
        background: Rectangle {
            radius: 22
            color: connectButton.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12) : "transparent"
            border.width: 1
            border.color: Theme.outline
            opacity: connectButton.enabled ? 1 : 0.5
        }
        contentItem: Label {
            text: connectButton.text
            color: Theme.primary
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            opacity: connectButton.enabled ? 1 : 0.5
        }
    }

    RowLayout {
        objectName: "imapProblemRow"
        visible: form.problem !== ""
        spacing: 6
        Layout.fillWidth: true
        Icon {
            name: "error_outline"
            size: 18
            color: Theme.error
            Layout.alignment: Qt.AlignTop
        }
        Label {
            objectName: "imapProblem"
            text: form.problem
            textFormat: Text.PlainText
            color: Theme.error
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Layout.fillWidth: true
        }
    }
}
