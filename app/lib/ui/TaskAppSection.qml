pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The user's own task app over CalDAV: server address, user name and app password; "Test" finds
// the task lists to choose from (or takes a list's own address), "Disconnect" forgets the account.
ColumnLayout {
    id: section

    property TaskApp taskApp
    readonly property bool configured: taskApp !== null && taskApp.configured
    readonly property bool testing: taskApp !== null && taskApp.testing

    spacing: 10

    Label {
        text: "Task app (CalDAV)"
        font.weight: Font.Bold
        Layout.fillWidth: true
    }
    Label {
        objectName: "taskAppAbout"
        text: section.configured
              ? "Tasks sync both ways with " + section.taskApp.collectionUrl + " as " + section.taskApp.user + "."
              : "Keep the tasks in your own task app (Nextcloud, Radicale…), ticks included, both ways. Give the server's address or a task list's."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        objectName: "taskAppStatus"
        visible: text !== ""
        text: section.taskApp ? section.taskApp.statusText : ""
        textFormat: Text.PlainText
        color: section.taskApp && (section.taskApp.phase === TaskApp.Failed
                                   || section.taskApp.phase === TaskApp.Refused) ? Theme.error : Theme.onSurfaceVariant
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    OutlinedField {
        id: serverField
        objectName: "caldavServer"
        label: "Server address"
        text: section.taskApp ? section.taskApp.serverUrl : ""
        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
        Layout.fillWidth: true
    }
    OutlinedField {
        id: userField
        objectName: "caldavUser"
        label: "User name"
        text: section.taskApp ? section.taskApp.user : ""
        inputMethodHints: Qt.ImhNoAutoUppercase
        Layout.fillWidth: true
    }
    OutlinedField {
        id: passwordField
        objectName: "caldavPassword"
        label: "App password"
        echoMode: TextInput.Password
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 8
        Button {
            objectName: "caldavTest"
            text: "Test"
            enabled: !section.testing && serverField.text !== "" && userField.text !== "" && passwordField.text !== ""
            onClicked: section.taskApp.startTest(serverField.text, userField.text, passwordField.text)
        }
        Button {
            objectName: "caldavDisconnect"
            text: "Disconnect"
            flat: true
            visible: section.configured
            enabled: !section.testing
            onClicked: section.taskApp.startDisconnect()
        }
        BusyIndicator {
            running: section.testing
            visible: section.testing
            implicitWidth: 28
            implicitHeight: 28
        }
    }
    Label {
        objectName: "caldavSetupError"
        visible: text !== ""
        text: section.taskApp ? section.taskApp.setupError : ""
        textFormat: Text.PlainText
        color: Theme.error
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        visible: section.taskApp !== null && (section.taskApp.foundNames.length > 0 || section.taskApp.canCreate)
        text: "Choose the task list:"
        Layout.fillWidth: true
    }
    Repeater {
        model: section.taskApp ? section.taskApp.foundNames : []
        delegate: Button {
            id: listButton
            required property string modelData
            required property int index
            objectName: "caldavList" + index
            text: listButton.modelData
            flat: true
            enabled: !section.testing
            onClicked: section.taskApp.startUse(section.taskApp.foundUrls[listButton.index])
        }
    }
    Button {
        objectName: "caldavCreate"
        visible: section.taskApp !== null && section.taskApp.canCreate
        enabled: !section.testing
        text: "Create \u201cMorvell Tasks\u201d"
        flat: true
        onClicked: section.taskApp.startCreateList()
    }

    Connections {
        target: section.taskApp
        // Once stored, the password leaves the form.
        function onAccountChanged() {
            passwordField.clear();
        }
    }
}
