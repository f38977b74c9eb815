import QtQuick
import QtQuick.Controls

// Connect screen while there is no account, home screen once there is one.
Page {
    id: root

    required property var appState

    Label {
        anchors.centerIn: parent
        text: root.appState.hasAccount ? qsTr("Connected: %1").arg(root.appState.accountLabel)
                                       : qsTr("No account connected")
    }
}
