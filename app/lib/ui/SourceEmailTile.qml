import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The e-mail a task came from; tapping it opens the e-mail.
AbstractButton {
    id: tile

    property string subject
    property string sender

    implicitHeight: implicitContentHeight + 24
    Accessible.name: "Source email: " + subject

    background: Rectangle {
        radius: 12
        color: tile.hovered ? Theme.surfaceContainerHighest : Theme.surfaceContainerHigh
    }

    contentItem: RowLayout {
        spacing: 12
        Icon {
            name: "mail_outline"
            color: Theme.primary
            Layout.leftMargin: 12
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: "SOURCE EMAIL"
                font.pixelSize: 10
                font.bold: true
                font.letterSpacing: 1.2
                color: Theme.onSurfaceVariant
            }
            Label {
                text: tile.subject
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Label {
                text: tile.sender
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Theme.onSurfaceVariant
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }
        Icon {
            name: "chevron_right"
            color: Theme.onSurfaceVariant
            Layout.rightMargin: 8
        }
    }
}
