import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown instead of the root view when the start failed; nothing is retried.
Page {
    id: root

    required property string message

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        spacing: 12

        Label {
            text: qsTr("Morvell Tasks could not start")
            font.pixelSize: 20
            Layout.fillWidth: true
        }
        Label {
            objectName: "startupErrorMessage"
            text: root.message
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Layout.fillWidth: true
        }
    }
}
