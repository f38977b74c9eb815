import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Morvell

// Shown while the start builds the search index over the mail stored by an older version; it
// appears only when that takes more than a moment, so a quick build does not flash by.
Page {
    id: root

    required property OpeningProgress progress

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    background: Rectangle { color: Theme.surface }

    ColumnLayout {
        id: content
        objectName: "openingContent"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        visible: false

        Label {
            text: "Preparing search"
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: Theme.onSurface
            Layout.alignment: Qt.AlignHCenter
        }
        ProgressBar {
            objectName: "openingBar"
            from: 0
            to: 1
            value: root.progress.fraction
            Layout.fillWidth: true
        }
        Label {
            objectName: "openingText"
            text: root.progress.text
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.onSurfaceVariant
            Layout.alignment: Qt.AlignHCenter
        }
    }

    Timer {
        interval: 400
        running: true
        onTriggered: content.visible = true
    }
}
