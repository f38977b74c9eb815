import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// Shown instead of the application when the start failed: the error and nothing else.
Page {
    id: root

    required property string message

    // The window keeps the program's title, as it has with the normal root.
    Binding {
        target: root.Window.window
        property: "title"
        value: "morvell"
        when: root.Window.window !== null
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        spacing: 12

        Icon {
            name: "error_outline"
            size: 64
            color: "#B3261E"
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Couldn\u2019t start"
            font.pixelSize: 28
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "startupErrorMessage"
            text: root.message
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
