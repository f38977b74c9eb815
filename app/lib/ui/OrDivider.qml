import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// Two rules with "or" between them.
RowLayout {
    spacing: 12
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.outlineVariant
    }
    Label {
        text: "or"
        color: Theme.onSurfaceVariant
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.outlineVariant
    }
}
