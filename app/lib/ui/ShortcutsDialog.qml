pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The keys of the home screen at a glance.
AppDialog {
    id: dialog

    width: Math.min(440, (Overlay.overlay ? Overlay.overlay.width : 440) - 32)
    title: "Keyboard shortcuts"

    ColumnLayout {
        objectName: "shortcutList"
        width: parent.width
        spacing: 8
        Repeater {
            model: [
                ["Ctrl+R", "Sync"],
                ["Ctrl+F", "Search"],
                ["Ctrl+1, Ctrl+2", "Tasks, Inbox"],
                ["\u2191 \u2193", "Move through the list"],
                ["Home, End", "First or last item"],
                ["Page Up, Page Down", "A page up or down"],
                ["Space", "Tick or untick a task; open an e-mail"],
                ["Enter", "Open the task or e-mail"],
                ["Ctrl+N", "New task"],
                ["F2", "Edit the task"],
                ["Delete", "Dismiss the task: not a task"],
                ["Ctrl+Space, Shift+\u2191 \u2193", "Pick tasks"],
                ["Ctrl+A", "Pick every task"],
                ["Ctrl+Enter", "Mark the picked tasks done"],
                ["Menu, Shift+F10", "The task's menu"],
                ["Esc", "Close a sheet or dialog"],
                ["F1, Ctrl+?", "These shortcuts"]
            ]
            delegate: RowLayout {
                id: entry
                required property var modelData
                spacing: 16
                Layout.fillWidth: true
                Label {
                    text: entry.modelData[0]
                    font.weight: Font.DemiBold
                    Layout.preferredWidth: 150
                }
                Label {
                    text: entry.modelData[1]
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "closeShortcuts"
            text: "Close"
            flat: true
            onClicked: dialog.close()
        }
    }
}
